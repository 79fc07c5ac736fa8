// One libmp3lame encoding stream with the settings the three encoder
// libraries can ask for, and the table that turns streams into the 32-bit
// handles their C interfaces pass around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <lame.h>

#include "HandleTable.h"

// Entry points of the libraries; everything else stays hidden.
#define BRIMLA_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace brimla::plugins {

// MPEG sample rates LAME writes: MPEG-1, MPEG-2, MPEG-2.5.
bool IsMpegSampleRate(std::uint32_t Rate);
// The MPEG sample rate nearest to Rate (the lower one on a tie).
std::uint32_t NearestMpegSampleRate(std::uint32_t Rate);

struct TLameParams {
  int InRate = 44100;
  int InChannels = 2;
  int OutRate = 0; // 0: LAME chooses
  MPEG_mode Mode = STEREO;
  int Bitrate = 128;  // kbit/s; with VBR the minimum (0: none)
  int MaxBitrate = 0; // VBR maximum, 0: none
  int Quality = -1;   // LAME's algorithm quality 0..9, -1: its default
  int Preset = 0;     // a lame_set_preset value, 0: none
  bool Private = false;
  bool CRC = false;
  bool Copyright = false;
  bool Original = false;
  int Emphasis = 0;
  vbr_mode Vbr = vbr_off;
  float VbrQuality = 4; // 0 best .. 9.999
  int AbrMean = 0;      // kbit/s, for vbr_abr
  bool WriteVbrTag = false;
  bool NoReservoir = false;
  bool StrictIso = false;
};

class TLameStream {
public:
  TLameStream() = default;
  ~TLameStream();
  TLameStream(const TLameStream&) = delete;
  TLameStream& operator=(const TLameStream&) = delete;

  // False when LAME refuses the settings.
  bool Init(const TLameParams& Params);
  int InChannels() const { return FInChannels; }
  // Samples of one MP3 frame over all input channels.
  std::uint32_t SamplesPerChunk() const;
  // Bytes one call with up to Samples samples (all channels) can produce:
  // LAME's bound of 1.25 × samples per channel + 7200.
  static std::uint32_t OutputBound(std::uint32_t Samples);
  // Encodes Samples interleaved 16-bit samples (a partial sample frame at the
  // end is ignored). Returns the bytes written to Out, or LAME's negative
  // code (-1: Out too small).
  int Encode(const std::int16_t* Pcm, std::uint32_t Samples, std::uint8_t* Out,
             std::size_t Capacity);
  // Ends the stream: the remaining frames, or LAME's negative code.
  int Flush(std::uint8_t* Out, std::size_t Capacity);
  // The VBR/Info tag frame of a flushed stream that reserved one; empty otherwise.
  std::vector<std::uint8_t> TagFrame() const;
  lame_global_flags* Flags() const { return FFlags; }

private:
  lame_global_flags* FFlags = nullptr;
  int FInChannels = 2;
  bool FWriteTag = false;
};

} // namespace brimla::plugins
