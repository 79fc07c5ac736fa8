// Name part and folder part of a path ("/" separated).
#pragma once

#include <string>

namespace brimla::formats {

class TFileInfo {
public:
  // The part behind the last "/"; the whole path when there is none.
  static std::string ExtractName(const std::string& Path);
  // The path itself when it names an existing folder, else the part before
  // the last "/", else empty.
  static std::string ExtractFolder(const std::string& Path);
};

} // namespace brimla::formats
