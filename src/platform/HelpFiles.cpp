#include "platform/HelpFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace brimla::platform {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) {
    return static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  });
  return S;
}

bool IsFolder(const fs::path& P) {
  std::error_code ec;
  return fs::is_directory(P, ec);
}

// The page part of a topic: behind "::", without leading slashes.
std::string PageOf(const std::string& Topic) {
  std::string page = Topic;
  if (auto pos = page.find("::"); pos != std::string::npos) {
    page.erase(0, pos + 2);
  }
  const auto start = page.find_first_not_of('/');
  return start == std::string::npos ? std::string() : page.substr(start);
}

} // namespace

std::string HelpFolder() {
  if (const char* env = std::getenv("BRIMLA_HELP_DIR"); env && *env) {
    return env;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path installed =
        (exe.parent_path() / ".." / "share" / "brimla" / "help").lexically_normal();
    if (IsFolder(installed)) {
      return installed.string();
    }
  }
  if (IsFolder(BRIMLA_SOURCE_HELPDIR)) {
    return BRIMLA_SOURCE_HELPDIR;
  }
  return {};
}

std::string HelpTopicPath(const std::string& Topic, const std::string& Program) {
  std::string folder = HelpFolder();
  const std::string page = PageOf(Topic);
  // Pages are plain file names in the folder; nothing else is looked up.
  if (folder.empty() || page.empty() || page.find('/') != std::string::npos ||
      Program.find('/') != std::string::npos || Program == "..") {
    return {};
  }
  if (!Program.empty()) {
    folder = (fs::path(folder) / Program).string();
    if (!IsFolder(folder)) {
      return {};
    }
  }
  std::error_code ec;
  if (fs::path exact = fs::path(folder) / page; fs::is_regular_file(exact, ec)) {
    return exact.string();
  }
  const std::string wanted = Lower(page);
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (Lower(it->path().filename().string()) == wanted && it->is_regular_file(ec)) {
      return it->path().string();
    }
  }
  return {};
}

} // namespace brimla::platform
