/*
 * Reads the store file whole, replaces it through a temp file and a rename, and tells one version
 * of it from another by its stat fields. ReadWholeFile and ReplaceFile both hand back an open
 * descriptor with a stamp taken from that same descriptor, so a later stamp can be compared with
 * SameStamp instead of reading again. FileLock is advisory: it orders just those writers that take
 * it too. ReplaceFile and RemoveStaleTemps share one temp name pattern, so clean-up must run under
 * the lock or it would delete a live writer's file.
 */
#include "platform/RegistryFile.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace brimla::platform::regfile {

namespace {

constexpr std::string_view TempInfix = ".tmp-";

std::string BaseOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// A short write is normal here: the written part is dropped from the front and the rest goes out
// in the next round.
bool WriteAll(int F, std::string_view Text) {
  while (!Text.empty()) {
    ssize_t n = ::write(F, Text.data(), Text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    Text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool SyncDir(const std::string& Dir) {
  Fd d(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return d && ::fsync(d.Get()) == 0;
}

} // namespace

FileStamp StampOf(const struct stat& St) {
  return FileStamp{St.st_dev, St.st_ino, St.st_size, St.st_mtim, St.st_ctim, St.st_mode};
}

// The change time counts as well, so an in-place rewrite that keeps the size and puts the old
// modification time back still shows as a new version.
bool SameStamp(const FileStamp& A, const FileStamp& B) {
  return A.Dev == B.Dev && A.Ino == B.Ino && A.Size == B.Size && A.MTime.tv_sec == B.MTime.tv_sec &&
         A.MTime.tv_nsec == B.MTime.tv_nsec && A.CTime.tv_sec == B.CTime.tv_sec &&
         A.CTime.tv_nsec == B.CTime.tv_nsec && A.Mode == B.Mode;
}

FileLock::FileLock(const std::string& Path) {
  // Opened afresh for every lock: a descriptor shared with a forked child
  // would share the lock with it too.
  Fd f(::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!f) {
    return;
  }
  // Waits until the holder lets go; a signal just restarts the wait. After another error FFd stays
  // empty, so callers must check Locked() before they write.
  while (::flock(f.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return;
    }
  }
  FFd = std::move(f);
}

ReadResult ReadWholeFile(const std::string& Path, size_t MaxSize, std::string& Text, Fd& Out,
                         FileStamp& Stamp) {
  // Non-blocking open so that a FIFO in the store's place cannot hang us.
  Fd f(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f) {
    // ENOTDIR means that a parent in the path is not a folder, so there can be no store either.
    // Errors such as a denied permission are reported apart from a missing file.
    return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Failed;
  }
  struct stat st;
  if (::fstat(f.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ReadResult::Failed;
  }
  if (static_cast<unsigned long long>(st.st_size) > MaxSize) {
    Stamp = StampOf(st);
    return ReadResult::TooBig;
  }
  Text.clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(f.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return ReadResult::Failed;
    }
    if (n == 0) {
      break;
    }
    if (Text.size() + static_cast<size_t>(n) > MaxSize) {
      return ReadResult::TooBig; // grew while we read it
    }
    Text.append(buf, static_cast<size_t>(n));
  }
  if (::fstat(f.Get(), &st) != 0) {
    return ReadResult::Failed;
  }
  Stamp = StampOf(st);
  Out = std::move(f);
  return ReadResult::Ok;
}

std::string DirOf(const std::string& Path) {
  size_t slash = Path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : Path.substr(0, slash);
}

// Works from the leaf up: for /a/b/c with just /a present it recurses to /a/b, makes that, then c.
// DirOf maps "/" and "." to themselves, which ends the recursion. EEXIST covers another process
// making the folder first.
bool MakeDirs(const std::string& Dir) {
  struct stat st;
  if (::stat(Dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  if (errno != ENOENT) {
    return false;
  }
  std::string parent = DirOf(Dir);
  if (parent != Dir && !MakeDirs(parent)) {
    return false;
  }
  return ::mkdir(Dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool ReplaceFile(const std::string& Path, std::string_view Text, mode_t Mode, Fd& Out,
                 FileStamp& Stamp) {
  std::string temp = Path + std::string(TempInfix) + "XXXXXX";
  Fd f(::mkostemp(temp.data(), O_CLOEXEC));
  if (!f) {
    return false;
  }
  struct stat st;
  // The order matters: the data is flushed before the rename, so that after a crash Path does not
  // name a file whose contents never reached the disk. mkostemp creates the file as 0600, hence
  // the explicit mode.
  bool ok = WriteAll(f.Get(), Text) && ::fchmod(f.Get(), Mode & 07777) == 0 &&
            ::fsync(f.Get()) == 0 && ::rename(temp.c_str(), Path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename is done; the value is in place even if the folder flush fails,
  // but the caller must hear that it may not survive a crash.
  ok = SyncDir(DirOf(Path)) && ::fstat(f.Get(), &st) == 0;
  if (ok) {
    Stamp = StampOf(st);
    Out = std::move(f);
  }
  return ok;
}

void RemoveStaleTemps(const std::string& Path) {
  std::string prefix = BaseOf(Path) + std::string(TempInfix);
  DIR* d = ::opendir(DirOf(Path).c_str());
  if (!d) {
    return;
  }
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
        std::strlen(e->d_name) == prefix.size() + 6) {
      ::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

} // namespace brimla::platform::regfile
