#include "formats/StringFunc.h"

#include <algorithm>

namespace brimla::formats {

namespace {

// The upper-case form of byte I of S: a to z, and the second byte of å, ä, ö
// (C3 A5, C3 A4, C3 B6 become C3 85, C3 84, C3 96). Lengths never change.
unsigned char UpperAt(const std::string& S, std::size_t I) {
  const auto B = static_cast<unsigned char>(S[I]);
  if (B >= 'a' && B <= 'z')
    return static_cast<unsigned char>(B - 32);
  if (I > 0 && static_cast<unsigned char>(S[I - 1]) == 0xC3 &&
      (B == 0xA5 || B == 0xA4 || B == 0xB6))
    return static_cast<unsigned char>(B - 0x20);
  return B;
}

} // namespace

std::string TStringFunc::UpperCase(const std::string& S) {
  std::string Out(S.size(), '\0');
  for (std::size_t I = 0; I < S.size(); ++I)
    Out[I] = static_cast<char>(UpperAt(S, I));
  return Out;
}

bool TStringFunc::StartsWithText(const std::string& Key, const std::string& Line) {
  const std::size_t N = std::min(Key.size(), Line.size());
  if (N == 0)
    return false;
  for (std::size_t I = 0; I < N; ++I)
    if (UpperAt(Key, I) != UpperAt(Line, I))
      return false;
  return true;
}

} // namespace brimla::formats
