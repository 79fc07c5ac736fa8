#include "LameStream.h"

#include <cstdlib>

namespace brimla::plugins {

namespace {
constexpr std::uint32_t kMpegRates[] = {8000,  11025, 12000, 16000, 22050,
                                        24000, 32000, 44100, 48000};
} // namespace

bool IsMpegSampleRate(std::uint32_t Rate) {
  for (std::uint32_t r : kMpegRates) {
    if (r == Rate) {
      return true;
    }
  }
  return false;
}

std::uint32_t NearestMpegSampleRate(std::uint32_t Rate) {
  std::uint32_t best = kMpegRates[0];
  for (std::uint32_t r : kMpegRates) {
    auto d = [Rate](std::uint32_t x) { return x > Rate ? x - Rate : Rate - x; };
    if (d(r) < d(best)) {
      best = r;
    }
  }
  return best;
}

TLameStream::~TLameStream() {
  if (FFlags) {
    lame_close(FFlags);
  }
}

bool TLameStream::Init(const TLameParams& P) {
  FFlags = lame_init();
  if (!FFlags) {
    return false;
  }
  lame_global_flags* g = FFlags;
  FInChannels = P.InChannels;
  FWriteTag = P.WriteVbrTag;
  // The callers append their own tags; LAME writes none of its own.
  lame_set_write_id3tag_automatic(g, 0);
  lame_set_num_channels(g, P.InChannels);
  lame_set_in_samplerate(g, P.InRate);
  if (P.OutRate) {
    lame_set_out_samplerate(g, P.OutRate);
  }
  lame_set_mode(g, P.Mode);
  if (P.Preset) {
    lame_set_preset(g, P.Preset);
  }
  if (P.Vbr == vbr_off) {
    if (!P.Preset) {
      lame_set_VBR(g, vbr_off);
      lame_set_brate(g, P.Bitrate);
    }
  } else {
    lame_set_VBR(g, P.Vbr);
    if (P.Vbr == vbr_abr) {
      lame_set_VBR_mean_bitrate_kbps(g, P.AbrMean);
    } else {
      lame_set_VBR_quality(g, P.VbrQuality);
    }
    if (P.Bitrate) {
      lame_set_VBR_min_bitrate_kbps(g, P.Bitrate);
    }
    if (P.MaxBitrate) {
      lame_set_VBR_max_bitrate_kbps(g, P.MaxBitrate);
    }
  }
  if (P.Quality >= 0) {
    lame_set_quality(g, P.Quality);
  }
  lame_set_extension(g, P.Private ? 1 : 0);
  lame_set_error_protection(g, P.CRC ? 1 : 0);
  lame_set_copyright(g, P.Copyright ? 1 : 0);
  lame_set_original(g, P.Original ? 1 : 0);
  lame_set_emphasis(g, P.Emphasis);
  lame_set_bWriteVbrTag(g, P.WriteVbrTag ? 1 : 0);
  lame_set_disable_reservoir(g, P.NoReservoir ? 1 : 0);
  lame_set_strict_ISO(g, P.StrictIso ? 1 : 0);
  return lame_init_params(g) >= 0;
}

std::uint32_t TLameStream::SamplesPerChunk() const {
  return static_cast<std::uint32_t>(lame_get_framesize(FFlags) * FInChannels);
}

std::uint32_t TLameStream::OutputBound(std::uint32_t Samples) {
  return Samples + Samples / 4 + 7200;
}

int TLameStream::Encode(const std::int16_t* Pcm, std::uint32_t Samples, std::uint8_t* Out,
                        std::size_t Capacity) {
  const int frames = static_cast<int>(Samples / static_cast<std::uint32_t>(FInChannels));
  if (frames == 0) {
    return 0;
  }
  const int cap = Capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(Capacity);
  int n;
  if (FInChannels == 2) {
    // LAME's interleaved entry takes a non-const pointer but only reads it.
    n = lame_encode_buffer_interleaved(FFlags, const_cast<short*>(Pcm), frames, Out, cap);
  } else {
    n = lame_encode_buffer(FFlags, Pcm, Pcm, frames, Out, cap);
  }
  return n;
}

int TLameStream::Flush(std::uint8_t* Out, std::size_t Capacity) {
  const int cap = Capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(Capacity);
  return lame_encode_flush(FFlags, Out, cap);
}

std::vector<std::uint8_t> TLameStream::TagFrame() const {
  if (!FWriteTag) {
    return {};
  }
  std::vector<std::uint8_t> frame(2880);
  std::size_t n = lame_get_lametag_frame(FFlags, frame.data(), frame.size());
  frame.resize(n <= frame.size() ? n : 0);
  return frame;
}

} // namespace brimla::plugins
