// Case-insensitive leading-text match as the playlist reader uses it.
#pragma once

#include <string>

namespace brimla::formats {

class TStringFunc {
public:
  // Upper-cases a to z and the letters å, ä, ö (to Å, Ä, Ö); UTF-8 in and out,
  // every other byte unchanged.
  static std::string UpperCase(const std::string& S);
  // True when the first n characters of both texts agree after upper-casing,
  // n being the length of the shorter one, and n > 0.
  static bool StartsWithText(const std::string& Key, const std::string& Line);
};

} // namespace brimla::formats
