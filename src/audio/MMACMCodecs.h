// The codec manager's view of a wave format and its sample-level codecs:
// G.711 A-law and mu-law, IMA/DVI ADPCM and Microsoft ADPCM blocks as WAV
// files carry them, and linear PCM / IEEE float samples.
#pragma once

#include <array>
#include <cstdint>

#include "audio/MMSystem.h"

namespace brimla::audio::acm {

// Limits of what the manager accepts; anything outside is refused at the door.
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint16_t kMaxChannels = 8;
constexpr uint16_t kMaxMsAdpcmCoefs = 256; // the block header indexes them with one byte

enum class TSampleKind { Int, Float, ALaw, MuLaw, ImaAdpcm, MsAdpcm };

struct TFormatInfo {
  TSampleKind Kind = TSampleKind::Int;
  uint16_t Tag = 0; // the format's own tag (WAVE_FORMAT_EXTENSIBLE stays)
  uint16_t Channels = 0;
  uint32_t Rate = 0;
  uint16_t BlockAlign = 0;     // bytes of one block; one frame for sample formats
  uint16_t Bits = 0;           // container bits of one sample (4 for ADPCM)
  uint32_t FramesPerBlock = 1; // sample frames one full block decodes to
  uint16_t NumCoef = 0;        // Microsoft ADPCM predictor pairs in Coef
  std::array<std::array<int16_t, 2>, kMaxMsAdpcmCoefs> Coef{};

  bool IsLinear() const { return Kind == TSampleKind::Int || Kind == TSampleKind::Float; }
  bool IsAdpcm() const { return Kind == TSampleKind::ImaAdpcm || Kind == TSampleKind::MsAdpcm; }
};

// Checks every field the manager relies on (tag, channels, rate, block
// alignment, bits, the codec's extra bytes as far as cbSize claims them) and
// fills Info. False for anything malformed or not handled.
bool ParseFormat(const WAVEFORMATEX* F, TFormatInfo& Info);

int16_t ALawToLinear(uint8_t Code);
int16_t MuLawToLinear(uint8_t Code);

// Decodes one block of Bytes bytes (a full block, or a short final block of a
// file) into interleaved 16-bit samples. Out must hold FramesPerBlock frames.
// Returns the frames decoded: fewer for a short block, 0 when even the block
// header is incomplete. Corrupt headers are clamped, never trusted.
uint32_t DecodeImaBlock(const TFormatInfo& Info, const uint8_t* Block, uint32_t Bytes,
                        int16_t* Out);
uint32_t DecodeMsAdpcmBlock(const TFormatInfo& Info, const uint8_t* Block, uint32_t Bytes,
                            int16_t* Out);

// Linear samples to and from the normalised range [-1, 1). T is float or
// double; integer widths 8 (unsigned), 16, 24 and 32 (signed, little endian).
template <class T>
void LinearToNormal(const TFormatInfo& Info, const uint8_t* Src, uint32_t Samples, T* Out);
// Rounds half up and clips, like a plain integer requantiser without dither.
template <class T>
void NormalToLinear(const T* In, uint32_t Samples, TSampleKind Kind, uint16_t Bits, uint8_t* Dst);

} // namespace brimla::audio::acm
