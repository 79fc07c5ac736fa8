// One open codec-manager stream: decode, channel mapping, optional
// resampling and requantising, with every buffer sized at open.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/MMACMApi.h"
#include "audio/MMACMCodecs.h"

struct soxr;

namespace brimla::audio {

namespace acm {
// Whether the manager offers Src -> Dst in one stream (both already parsed).
bool CanOpen(const TFormatInfo& Src, const TFormatInfo& Dst);
} // namespace acm

struct TACMStream {
  static constexpr uint32_t kMagic = 0x4D434153; // tells a live stream from garbage
  static constexpr uint32_t kChunkFrames = 4096; // sample-format frames per step
  static constexpr uint32_t kOutFrames = 4096;   // resampler output per step

  // Sets up a stream for a conversion CanOpen accepted; throws std::bad_alloc
  // or std::runtime_error when the resampler cannot be created.
  TACMStream(const acm::TFormatInfo& Src, const acm::TFormatInfo& Dst, bool HighQuality);
  ~TACMStream();
  TACMStream(const TACMStream&) = delete;
  TACMStream& operator=(const TACMStream&) = delete;

  // Converts as much of the header's source as fits; see acmStreamConvert.
  void Convert(ACMSTREAMHEADER& H, uint32_t Flags);
  // Forgets all history: codec state, pending samples, the resampler's tail.
  void ResetState();
  // Destination bytes for SrcBytes source bytes, and the reverse (0 when the
  // answer exceeds 32 bits is reported by the caller).
  uint64_t DestinationFor(uint64_t SrcBytes) const;
  uint64_t SourceFor(uint64_t DstBytes) const;

  uint32_t Magic = kMagic;

private:
  // Source bytes of the next unit at Src/Avail, and the frames it decodes to;
  // false when no whole unit is there (at End a short block still counts).
  bool NextUnit(const uint8_t* Src, uint32_t Avail, bool End, uint32_t MaxFrames, uint32_t& Bytes,
                uint32_t& Frames) const;
  // Decodes Bytes source bytes into FIn, returning the frames decoded.
  uint32_t Decode(const uint8_t* Src, uint32_t Bytes, uint32_t Frames);
  void ConvertDirect(ACMSTREAMHEADER& H, bool End);
  void ConvertResampled(ACMSTREAMHEADER& H, bool End);
  // Writes Frames frames of In (InCh channels) to Dst in the destination format.
  void Emit(const double* In, uint32_t Frames, uint16_t InCh, uint8_t* Dst);

  acm::TFormatInfo FSrc;
  acm::TFormatInfo FDst;
  bool FResample;
  uint16_t FMidCh; // channels at the resampler
  double FRatio;   // destination rate / source rate
  uint32_t FUnitFrames;
  std::vector<int16_t> FPcm16; // one decoded block of a codec
  std::vector<double> FIn;     // one unit in source channels
  std::vector<double> FMid;    // one unit in resampler channels (pending input)
  std::vector<double> FOut;    // resampler output
  std::vector<double> FMix;    // up-mixed output
  soxr* FSoxr = nullptr;
  uint32_t FPending = 0; // frames of FMid not yet given to the resampler
  uint32_t FPendingPos = 0;
  bool FEndSignalled = false;
};

} // namespace brimla::audio
