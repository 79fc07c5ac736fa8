#include "formats/StringFunc.h"

#include <algorithm>

namespace brimla::formats {

std::string TStringFunc::UpperCase(const std::string& S) {
  std::string Out = S;
  for (std::size_t I = 0; I < Out.size(); ++I) {
    const auto B = static_cast<unsigned char>(Out[I]);
    if (B >= 'a' && B <= 'z') {
      Out[I] = static_cast<char>(B - 32);
    } else if (B == 0xC3 && I + 1 < Out.size()) {
      // å ä ö are C3 A5, C3 A4, C3 B6; their capitals C3 85, C3 84, C3 96.
      const auto C = static_cast<unsigned char>(Out[I + 1]);
      if (C == 0xA5 || C == 0xA4 || C == 0xB6)
        Out[I + 1] = static_cast<char>(C - 0x20);
      ++I;
    }
  }
  return Out;
}

bool TStringFunc::StartsWithText(const std::string& Key, const std::string& Line) {
  const std::size_t N = std::min(Key.size(), Line.size());
  if (N == 0)
    return false;
  // Upper-casing keeps byte lengths, so the first N bytes can be compared.
  return UpperCase(Key.substr(0, N + 1)).compare(0, N, UpperCase(Line.substr(0, N + 1)), 0, N) == 0;
}

} // namespace brimla::formats
