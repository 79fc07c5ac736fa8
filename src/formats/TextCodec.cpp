/*
 * Converts text between UTF-8 and Latin-1, and repairs or shortens UTF-8, without failing on
 * malformed input. The functions that read UTF-8 walk it through DecodeOne, which returns a
 * sequence length or 0. On 0 they step a single byte, so decoding resumes at the very next byte
 * and the loops end.
 */
#include "formats/TextCodec.h"

#include <cstdint>

namespace brimla::formats {

namespace {

// Length of the well-formed UTF-8 sequence at S[I] and its code point; 0 when
// the byte does not start one.
std::size_t DecodeOne(const std::string& S, std::size_t I, char32_t& Cp) {
  const auto B0 = static_cast<unsigned char>(S[I]);
  if (B0 < 0x80) {
    Cp = B0;
    return 1;
  }
  std::size_t Len;
  char32_t Min;
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    Len = 2;
    Cp = B0 & 0x1F;
    Min = 0x80;
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    Len = 3;
    Cp = B0 & 0x0F;
    Min = 0x800;
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    Len = 4;
    Cp = B0 & 0x07;
    Min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps S[I + K] in bounds.
  if (I + Len > S.size())
    return 0;
  for (std::size_t K = 1; K < Len; ++K) {
    const auto B = static_cast<unsigned char>(S[I + K]);
    if ((B & 0xC0) != 0x80)
      return 0;
    Cp = (Cp << 6) | (B & 0x3F);
  }
  // Min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates go too, such as ED
  // A0 80 (U+D800).
  if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
    return 0;
  return Len;
}

} // namespace

std::string Latin1ToUtf8(const std::string& Latin1) {
  std::string Out;
  Out.reserve(Latin1.size() * 2);
  for (const char C : Latin1) {
    const auto B = static_cast<unsigned char>(C);
    if (B < 0x80) {
      Out.push_back(C);
    } else {
      // B >> 6 is 2 or 3 here, so E5 becomes C3 A5.
      Out.push_back(static_cast<char>(0xC0 | (B >> 6)));
      Out.push_back(static_cast<char>(0x80 | (B & 0x3F)));
    }
  }
  return Out;
}

std::string ValidUtf8(const std::string& Text) {
  std::string Out;
  Out.reserve(Text.size());
  std::size_t I = 0;
  while (I < Text.size()) {
    char32_t Cp = 0;
    const std::size_t Len = DecodeOne(Text, I, Cp);
    if (Len == 0) {
      Out += "\xEF\xBF\xBD";
      ++I;
      continue;
    }
    Out.append(Text, I, Len);
    I += Len;
  }
  return Out;
}

std::string Utf8ToLatin1(const std::string& Utf8) {
  std::string Out;
  Out.reserve(Utf8.size());
  std::size_t I = 0;
  while (I < Utf8.size()) {
    char32_t Cp = 0;
    const std::size_t Len = DecodeOne(Utf8, I, Cp);
    if (Len == 0) {
      Out.push_back('?');
      ++I;
      continue;
    }
    // Latin-1 is the first 256 code points, so the cast suffices; U+20AC gives one "?", not three.
    Out.push_back(Cp <= 0xFF ? static_cast<char>(Cp) : '?');
    I += Len;
  }
  return Out;
}

std::string CutUtf8(const std::string& Utf8, std::size_t MaxChars) {
  std::size_t I = 0;
  std::size_t Chars = 0;
  while (I < Utf8.size() && Chars < MaxChars) {
    char32_t Cp = 0;
    const std::size_t Len = DecodeOne(Utf8, I, Cp);
    I += Len == 0 ? 1 : Len;
    ++Chars;
  }
  return Utf8.substr(0, I);
}

} // namespace brimla::formats
