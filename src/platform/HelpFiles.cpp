#include "platform/HelpFiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  if (folder.empty() || page.empty() || Program.find('/') != std::string::npos || Program == "..") {
    return {};
  }
  // A page may lie in a sub-folder ("Menus/timer.htm"); every part must be a
  // plain name, so nothing outside the help folder is ever named.
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t slash = page.find('/', start);
    parts.push_back(
        page.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  for (const std::string& p : parts) {
    if (p.empty() || p == "." || p == ".." || p.find('\\') != std::string::npos) {
      return {};
    }
  }
  if (!Program.empty()) {
    folder = (fs::path(folder) / Program).string();
    if (!IsFolder(folder)) {
      return {};
    }
  }
  // Each part is found as it is written, else ignoring case (the topics were
  // written for a file system that ignores it).
  fs::path at(folder);
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::error_code ec;
    auto fits = [last](const fs::path& P) {
      std::error_code e;
      return last ? fs::is_regular_file(P, e) : fs::is_directory(P, e);
    };
    if (fs::path exact = at / parts[i]; fits(exact)) {
      at = exact;
      continue;
    }
    const std::string wanted = Lower(parts[i]);
    bool found = false;
    fs::directory_iterator it(at, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (Lower(it->path().filename().string()) == wanted && fits(it->path())) {
        at = it->path();
        found = true;
        break;
      }
    }
    if (!found) {
      return {};
    }
  }
  return at.string();
}

} // namespace brimla::platform
