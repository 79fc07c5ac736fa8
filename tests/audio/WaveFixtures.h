// WAVE files made in code for the wave tests: chunks with chosen (also
// wrong) sizes, formats of every historical length, and sample patterns.
#pragma once

#include <cstdint>
#include <string>

#include "audio/MMDSPObj.h"

namespace brimla::test::wave {

inline std::string LE16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string LE32(uint32_t v) {
  return LE16(static_cast<uint16_t>(v)) + LE16(static_cast<uint16_t>(v >> 16));
}

// A chunk; Size < 0 writes the body's length, Pad adds the pad byte after an odd body.
inline std::string Chunk(const std::string& Id, const std::string& Body, bool Pad = true,
                         int64_t Size = -1) {
  std::string c = Id + LE32(static_cast<uint32_t>(Size < 0 ? Body.size() : Size)) + Body;
  if (Pad && (Body.size() & 1)) {
    c += '\0';
  }
  return c;
}

// "RIFF" + size + form + Body; Size < 0 writes the true size.
inline std::string Riff(const std::string& Body, const std::string& Form = "WAVE",
                        int64_t Size = -1) {
  return "RIFF" + LE32(static_cast<uint32_t>(Size < 0 ? Body.size() + 4 : Size)) + Form + Body;
}

// The body of a "fmt " chunk of Bytes bytes (14, 16, 18 or more). BlockAlign
// and AvgBytes default to the consistent PCM values.
inline std::string FmtBody(uint16_t Tag, uint16_t Channels, uint32_t Rate, uint16_t Bits,
                           size_t Bytes = 16, int BlockAlign = -1, int64_t AvgBytes = -1) {
  uint16_t align = BlockAlign < 0 ? static_cast<uint16_t>(Channels * Bits / 8)
                                  : static_cast<uint16_t>(BlockAlign);
  uint32_t avg = AvgBytes < 0 ? align * Rate : static_cast<uint32_t>(AvgBytes);
  std::string f = LE16(Tag) + LE16(Channels) + LE32(Rate) + LE32(avg) + LE16(align);
  if (Bytes >= 16) {
    f += LE16(Bits);
  }
  if (Bytes >= 18) {
    f += LE16(static_cast<uint16_t>(Bytes - 18));
    f += std::string(Bytes - 18, '\0');
  }
  return f;
}

// Deterministic bytes that differ from position to position.
inline std::string Pattern(size_t Bytes, uint32_t Seed = 1) {
  std::string s(Bytes, '\0');
  uint32_t x = Seed * 2654435761u + 12345;
  for (size_t i = 0; i < Bytes; ++i) {
    x = x * 1103515245u + 12345;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

inline audio::WAVEFORMATEX Pcm(int Bits, int Channels, int Rate) {
  audio::WAVEFORMATEX f{};
  audio::MakePCMFormat(f, Bits, Channels, Rate);
  return f;
}

inline uint32_t U32At(const std::string& S, size_t Off) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(S.at(Off + i))); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

} // namespace brimla::test::wave
