// The wave-format record and the buffer header the chain passes, in the
// layouts the Windows multimedia interfaces defined. They sit at the bottom:
// the drivers fill them and the audio components pass them along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace brimla::platform {

constexpr uint16_t WAVE_FORMAT_UNKNOWN = 0x0000;
constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
  // cbSize bytes of codec data follow in the same block.
  uint8_t* Extra() { return reinterpret_cast<uint8_t*>(this) + sizeof(WAVEFORMATEX); }
  const uint8_t* Extra() const {
    return reinterpret_cast<const uint8_t*>(this) + sizeof(WAVEFORMATEX);
  }
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

using PWaveFormatEx = WAVEFORMATEX*;

// Owned wave-format blocks are malloc'ed with their extra bytes.
struct TFormatFree {
  void operator()(WAVEFORMATEX* F) const { std::free(F); }
};
using TWaveFormatPtr = std::unique_ptr<WAVEFORMATEX, TFormatFree>;

// Driver flags of the header.
constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;

// The chain's buffer header: a wave header followed by the chain's own
// fields. Pointers are native; the data area follows the header directly.
struct ChainHeader {
  char* lpData;              // start of the data area
  uint32_t dwBufferLength;   // capacity; in a pull, the bytes asked for
  uint32_t dwBytesRecorded;  // valid bytes
  uintptr_t dwUser;          // zero; the driver interface's
  uint32_t dwFlags;          // WHDR_DONE, WHDR_PREPARED
  uint32_t dwLoops;          // zero
  ChainHeader* lpNext;       // zero
  uintptr_t reserved;        // zero
  uint32_t reserved2;        // zero
  uint32_t dwSavedBytes;     // wave output: dwBytesRecorded while the driver holds it
  ChainHeader* lpNextHeader; // wave output: next header in its ring
  int32_t Looping;           // -1 when the consumer wants the source to loop
  int32_t LoopCount;         // loops asked for, 0 for endless
  int32_t LoopsRemaining;    // counted down by the source at each wrap
  int32_t LoopedMarker;      // -1 in the buffer in which the source wrapped
};

// Header and data in one block, the data right behind the header.
inline char* HeaderData(ChainHeader* H) {
  return reinterpret_cast<char*>(H + 1);
}

} // namespace brimla::platform
