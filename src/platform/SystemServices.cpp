/*
 * Finds the engine's library folder, measures free disk space and binds shared libraries through
 * dlopen. The folder search serves FindInSystemFolder, which gives TLibrary::Load its first choice
 * for a bare file name. Filesystem queries take an error_code, so a path that cannot be read
 * counts as absent instead of throwing.
 */
#include "platform/SystemServices.h"

#include <cstdlib>
#include <filesystem>

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace brimla::platform {
namespace fs = std::filesystem;

namespace {
// The size test keeps the root: "/a//" becomes "/a", but "/" stays.
std::string StripSlash(std::string P) {
  while (P.size() > 1 && P.back() == '/') {
    P.pop_back();
  }
  return P;
}

std::string ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}
} // namespace

// An empty variable counts as unset; a set one wins without a check that the folder exists.
std::string SystemFolder() {
  if (const char* env = std::getenv("BRIMLA_SYSTEM_DIR"); env && *env) {
    return StripSlash(env);
  }
  std::error_code ec;
  std::string exeDir = ExecutableDir();
  if (!exeDir.empty()) {
    // Installed: <prefix>/bin/program beside <prefix>/<libdir>/brimla, wherever
    // the prefix was moved to; in a build tree: <build>/bin beside <build>/lib/brimla.
    fs::path installed = fs::path(exeDir).parent_path() / BRIMLA_INSTALL_LIBDIR_REL;
    if (fs::is_directory(installed, ec)) {
      return StripSlash(fs::weakly_canonical(installed, ec).string());
    }
    fs::path beside = fs::path(exeDir).parent_path() / "lib" / "brimla";
    if (fs::is_directory(beside, ec)) {
      return StripSlash(fs::weakly_canonical(beside, ec).string());
    }
  }
  if (fs::is_directory(BRIMLA_BUILD_LIBDIR, ec)) {
    return StripSlash(BRIMLA_BUILD_LIBDIR);
  }
  return StripSlash(BRIMLA_INSTALL_LIBDIR);
}

bool FolderExists(const std::string& Path) {
  std::error_code ec;
  return !Path.empty() && fs::is_directory(Path, ec);
}

bool CreateFolders(const std::string& Path) {
  if (Path.empty()) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(Path, ec);
  // create_directories returns false for a folder already there, so the answer comes from looking
  // afterwards.
  return FolderExists(Path);
}

int64_t FreeDiskSpace(const std::string& Path) {
  struct statvfs st {};
  if (statvfs(Path.c_str(), &st) != 0) {
    return -1;
  }
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

void TFreeSpaceCheck::SetFolder(const std::string& Folder) {
  FFolder = Folder;
  FKnownFree = -1;
  FSince = 0;
}

// With 3,000,000 bytes free, no margin and writes of 4096, one query covers 256 writes (1,048,576
// bytes) and the 257th asks again. A refused write is not counted, and a failed query (-1) refuses
// and is retried on the next call.
bool TFreeSpaceCheck::Room(int64_t Bytes, int64_t Margin) {
  const int64_t need = FSince + Bytes + Margin;
  if (FKnownFree < 0 || FSince >= kSlice || need + kSlice > FKnownFree) {
    FKnownFree = FQuery(FFolder);
    FSince = 0;
  }
  if (FKnownFree < 0 || FSince + Bytes + Margin > FKnownFree) {
    return false;
  }
  FSince += Bytes;
  return true;
}

std::string FindInSystemFolder(const std::string& FileName) {
  std::error_code ec;
  fs::path p = fs::path(SystemFolder()) / FileName;
  return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

// The library held before is released first, so a failed load leaves none bound.
bool TLibrary::Load(const std::string& FileName) {
  Release();
  std::string path = FileName;
  if (FileName.find('/') == std::string::npos) {
    if (std::string inSystem = FindInSystemFolder(FileName); !inSystem.empty()) {
      path = inSystem;
    }
  }
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  FHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!FHandle) {
    const char* err = dlerror();
    FError = err ? err : "cannot load " + FileName;
    return false;
  }
  FError.clear();
  FPath = path;
  return true;
}

void* TLibrary::Symbol(const char* Name) const {
  return FHandle ? dlsym(FHandle, Name) : nullptr;
}

void TLibrary::Release() {
  if (FHandle) {
    dlclose(FHandle);
    FHandle = nullptr;
  }
  FPath.clear();
}

} // namespace brimla::platform
