/*
 * Works on the text of a path alone, except that ExtractFolder first asks the file system.
 */
#include "formats/FileInfo.h"

#include <sys/stat.h>

namespace brimla::formats {

std::string TFileInfo::ExtractName(const std::string& Path) {
  const auto Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string TFileInfo::ExtractFolder(const std::string& Path) {
  struct stat St {};
  // stat follows symbolic links, so a link to a folder counts as one.
  if (!Path.empty() && ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
    return Path;
  const auto Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
}

} // namespace brimla::formats
