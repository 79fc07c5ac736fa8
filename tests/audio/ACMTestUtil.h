// Helpers of the codec-manager tests: formats, a minimal WAV reader for
// files sox writes, and a driver that pushes data through one stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/MMACMApi.h"

namespace brimla::test::acm {

using audio::WAVEFORMATEX;

// A wave-format block with its extra bytes.
using TFormatBytes = std::vector<uint8_t>;

TFormatBytes Pcm(uint16_t Bits, uint16_t Channels, uint32_t Rate);
TFormatBytes Float(uint16_t Channels, uint32_t Rate);
// WAVE_FORMAT_EXTENSIBLE with the PCM (tag 1) or float (tag 3) subformat.
TFormatBytes Extensible(uint16_t SubTag, uint16_t Bits, uint16_t Channels, uint32_t Rate);
inline const WAVEFORMATEX* Fmt(const TFormatBytes& F) {
  return reinterpret_cast<const WAVEFORMATEX*>(F.data());
}
inline WAVEFORMATEX* Fmt(TFormatBytes& F) {
  return reinterpret_cast<WAVEFORMATEX*>(F.data());
}

struct TWav {
  TFormatBytes Format; // the fmt chunk, padded to at least 18 bytes
  std::string Data;
};
// Reads the fmt and data chunks; false when the file is not RIFF WAVE.
bool ParseWav(const std::string& Bytes, TWav& Out);

// Pushes Data through a stream Src -> Dst the way a converter does: pieces of
// at most Piece bytes, unused bytes kept in front of the next piece, then
// end-of-stream calls until the stream is drained. DstRoom 0 sizes the
// destination with acmStreamSize. Failures are reported to gtest.
std::string ConvertAll(const WAVEFORMATEX* Src, const WAVEFORMATEX* Dst, const std::string& Data,
                       uint32_t OpenFlags, uint32_t Piece, uint32_t DstRoom = 0);

std::vector<int16_t> AsInt16(const std::string& Bytes);
std::string FromInt16(const std::vector<int16_t>& Samples);

} // namespace brimla::test::acm
