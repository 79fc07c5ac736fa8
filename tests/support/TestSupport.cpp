/*
 * Gives tests scratch folders, temporary environment values, whole-file reads and writes, link
 * extraction and shell commands. The two classes undo their work in their destructors, so cleanup
 * follows scope. The free functions share no state; the program check is a shell command judged by
 * its exit status.
 */
#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace brimla::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brimla-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name only afterwards.
  if (!mkdtemp(tmpl.data())) {
    throw std::runtime_error("mkdtemp failed");
  }
  FPath = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the folder's own permissions, which would block the removal; the
  // error codes keep this destructor from throwing.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(FPath, ec);
}

ScopedEnv::ScopedEnv(const char* Name, const std::string& Value) : FName(Name) {
  if (const char* old = std::getenv(Name)) {
    FHad = true;
    // Copied, since the setenv below may invalidate the pointer.
    FOld = old;
  }
  setenv(Name, Value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // FHad tells a variable that was set but empty from one that was absent.
  if (FHad) {
    setenv(FName.c_str(), FOld.c_str(), 1);
  } else {
    unsetenv(FName.c_str());
  }
}

std::string ReadFileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::vector<std::string> LocalLinks(const std::string& Html) {
  std::vector<std::string> links;
  for (size_t at = Html.find("href=\""); at != std::string::npos;
       at = Html.find("href=\"", at + 1)) {
    const size_t start = at + 6;
    const std::string link = Html.substr(start, Html.find('"', start) - start);
    if (link.rfind("http", 0) != 0 && link.rfind("mailto:", 0) != 0) {
      // "a.html#top" gives "a.html"; a bare "#top" gives an empty entry.
      links.push_back(link.substr(0, link.find('#')));
    }
  }
  return links;
}

int RunShell(const std::string& Command, std::string* Output) {
  FILE* p = popen(Command.c_str(), "r");
  if (!p) {
    return -1;
  }
  std::string out;
  char buf[4096];
  size_t n;
  // Reads to the end before pclose, so the command can't stall on a full pipe.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  int status = pclose(p);
  if (Output) {
    *Output = out;
  }
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& Name) {
  return RunShell("command -v " + Name + " >/dev/null 2>&1") == 0;
}

} // namespace brimla::test
