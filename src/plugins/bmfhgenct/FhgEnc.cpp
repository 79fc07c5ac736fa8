// bmfhgenct.so: the FhG plug-in encoder interface over libmp3lame. An encoder
// is opened with its input format, takes an output format and a configuration
// record, and encodes whatever number of bytes each call offers; LAME starts
// at the first EncEncode, when the settings are complete.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/LameStream.h"
#include "encoders/FhgApi.h"

namespace brimla::plugins {
namespace {

using namespace brimla::encoders;

struct TFhgEncoder {
  std::uint32_t InRate = 0;
  std::uint32_t InChannels = 2;
  std::uint32_t Quality = FHG_QUALITY_NORMAL;
  FHG_OUTPUT_FORMAT Output{};
  FHG_CONFIG Config{};
  std::unique_ptr<TLameStream> Lame; // set at the first EncEncode
  bool Finished = false;             // the stream was flushed
  std::vector<std::uint8_t> Held;    // bytes of an incomplete sample frame
  std::vector<std::int16_t> Joined;  // held bytes followed by a call's bytes
  std::vector<std::uint8_t> Pending; // MP3 data that did not fit the caller's area
  std::vector<std::uint8_t> Scratch;
};

THandleTable<TFhgEncoder>& Encoders() {
  static THandleTable<TFhgEncoder> table;
  return table;
}

// Output formats LAME cannot write are mapped to the nearest it can: the
// nearest MPEG sample rate and 1 or 2 channels; LAME itself picks the nearest
// bit rate of the MPEG version that rate belongs to.
TLameParams ParamsOf(const TFhgEncoder& E) {
  TLameParams p;
  p.InRate = static_cast<int>(E.InRate);
  p.InChannels = static_cast<int>(E.InChannels);
  p.OutRate = static_cast<int>(NearestMpegSampleRate(E.Output.dwSampleRate));
  p.Bitrate =
      static_cast<int>(std::clamp<std::uint32_t>((E.Output.dwBitrate + 500) / 1000, 8, 320));
  const FHG_CONFIG& c = E.Config;
  bool mono = E.Output.dwChannels <= 1 || (c.bDownmix && E.Output.dwBitrate < kFhgDownmixBelow);
  // LAME has no intensity stereo; its joint stereo is mid/side.
  p.Mode = mono ? MONO : (c.bMidSide ? JOINT_STEREO : STEREO);
  static constexpr int kQuality[] = {7, 5, 2}; // fast, normal, high
  p.Quality = kQuality[E.Quality];
  p.CRC = c.bCRC != 0;
  p.Private = c.bPrivate != 0;
  p.Copyright = c.bCopyright != 0;
  p.Original = c.bOriginal != 0;
  if (c.dwVBR != 0) {
    // dwVBR 100 is LAME's best VBR quality 0, each 10 below one step worse.
    p.Vbr = vbr_default;
    p.VbrQuality = std::clamp((100.0f - static_cast<float>(c.dwVBR)) / 10.0f, 0.0f, 9.999f);
    p.Bitrate = 0;
  }
  // Padding: LAME always pads to keep the exact average bit rate, the ISO
  // rule; it offers no way to pad never or always, so those modes get ISO.
  return p;
}

std::int32_t Deliver(TFhgEncoder& E, std::uint8_t* Output, std::uint32_t Capacity) {
  std::size_t n = std::min<std::size_t>(E.Pending.size(), Capacity);
  if (n == 0) {
    return 0;
  }
  std::memcpy(Output, E.Pending.data(), n);
  E.Pending.erase(E.Pending.begin(), E.Pending.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<std::int32_t>(n);
}

} // namespace
} // namespace brimla::plugins

using namespace brimla::encoders;
using namespace brimla::plugins;

BRIMLA_PLUGIN_EXPORT HFHG_ENCODER EncOpen(std::uint32_t SampleRate, std::uint32_t Channels,
                                          std::uint32_t Quality) {
  return Guarded<HFHG_ENCODER>(0, [&]() -> HFHG_ENCODER {
    if (SampleRate < 8000 || SampleRate > 192000 || Channels < 1 || Channels > 2 ||
        Quality > FHG_QUALITY_HIGH) {
      return 0;
    }
    auto e = std::make_unique<TFhgEncoder>();
    e->InRate = SampleRate;
    e->InChannels = Channels;
    e->Quality = Quality;
    // Until told otherwise: the input's rate and channels at 128 kbit/s.
    e->Output = {NearestMpegSampleRate(SampleRate), Channels, 128000};
    e->Config.bMidSide = -1;
    return Encoders().Add(std::move(e));
  });
}

BRIMLA_PLUGIN_EXPORT std::int32_t EncSetOutputFormat(HFHG_ENCODER Handle,
                                                     const FHG_OUTPUT_FORMAT* Format) {
  return Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    std::shared_ptr<TFhgEncoder> e = Encoders().Find(Handle);
    if (!e || !Format || e->Lame) {
      return -1;
    }
    e->Output = *Format;
    return 0;
  });
}

BRIMLA_PLUGIN_EXPORT FHG_CONFIG* EncGetCurrentConfiguration(HFHG_ENCODER Handle) {
  return Guarded<FHG_CONFIG*>(nullptr, [&]() -> FHG_CONFIG* {
    std::shared_ptr<TFhgEncoder> e = Encoders().Find(Handle);
    return e ? &e->Config : nullptr;
  });
}

BRIMLA_PLUGIN_EXPORT std::int32_t EncSetConfiguration(HFHG_ENCODER Handle,
                                                      const FHG_CONFIG* Config) {
  return Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    std::shared_ptr<TFhgEncoder> e = Encoders().Find(Handle);
    if (!e || !Config || e->Lame || Config->dwVBR > 100) {
      return -1;
    }
    // The caller usually hands back the very record EncGetCurrentConfiguration lent.
    std::memmove(&e->Config, Config, sizeof(FHG_CONFIG));
    return 0;
  });
}

BRIMLA_PLUGIN_EXPORT std::int32_t EncEncode(HFHG_ENCODER Handle, const std::int16_t* Samples,
                                            std::uint32_t BytesIn, std::uint32_t* BytesConsumed,
                                            std::uint8_t* Output, std::uint32_t OutputCapacity,
                                            const std::uint8_t* Ancillary,
                                            std::uint32_t* AncillaryLeft) {
  return Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    (void)Ancillary;
    (void)AncillaryLeft;
    std::shared_ptr<TFhgEncoder> e = Encoders().Find(Handle);
    if (!e || !BytesConsumed || (BytesIn > 0 && !Samples) || (OutputCapacity > 0 && !Output)) {
      return -1;
    }
    *BytesConsumed = 0;
    if (!e->Lame) {
      auto lame = std::make_unique<TLameStream>();
      if (!lame->Init(ParamsOf(*e))) {
        return -1;
      }
      e->Lame = std::move(lame);
    }
    if (BytesIn > 0) {
      if (e->Finished) {
        return -1;
      }
      const std::size_t frameBytes = 2 * e->InChannels;
      // Whole sample frames from the bytes held back last time and this call's.
      const std::int16_t* pcm = Samples;
      std::size_t bytes = BytesIn;
      if (!e->Held.empty()) {
        e->Joined.resize((e->Held.size() + BytesIn + 1) / 2);
        auto* joined = reinterpret_cast<std::uint8_t*>(e->Joined.data());
        std::memcpy(joined, e->Held.data(), e->Held.size());
        std::memcpy(joined + e->Held.size(), Samples, BytesIn);
        pcm = e->Joined.data();
        bytes = e->Held.size() + BytesIn;
      }
      const std::size_t whole = bytes - bytes % frameBytes;
      const auto samples = static_cast<std::uint32_t>(whole / 2);
      e->Scratch.resize(TLameStream::OutputBound(samples));
      int n = e->Lame->Encode(pcm, samples, e->Scratch.data(), e->Scratch.size());
      if (n < 0) {
        return -1;
      }
      const auto* rest = reinterpret_cast<const std::uint8_t*>(pcm) + whole;
      e->Held.assign(rest, rest + (bytes - whole));
      e->Pending.insert(e->Pending.end(), e->Scratch.begin(), e->Scratch.begin() + n);
      *BytesConsumed = BytesIn;
    } else if (!e->Finished) {
      e->Finished = true;
      e->Scratch.resize(TLameStream::OutputBound(0));
      int n = e->Lame->Flush(e->Scratch.data(), e->Scratch.size());
      if (n < 0) {
        return -1;
      }
      e->Pending.insert(e->Pending.end(), e->Scratch.begin(), e->Scratch.begin() + n);
    }
    return Deliver(*e, Output, OutputCapacity);
  });
}

BRIMLA_PLUGIN_EXPORT std::int32_t EncClose(HFHG_ENCODER Handle) {
  return Guarded<std::int32_t>(
      -1, [&]() -> std::int32_t { return Encoders().Remove(Handle) ? 0 : -1; });
}

BRIMLA_PLUGIN_EXPORT std::int32_t
EncGetSupportedFormatList(HFHG_ENCODER Handle, FHG_OUTPUT_FORMAT* Formats, std::uint32_t Capacity) {
  return Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    if (!Encoders().Find(Handle)) {
      return -1;
    }
    static constexpr std::uint32_t kRates[] = {48000, 44100, 32000, 24000, 22050,
                                               16000, 12000, 11025, 8000};
    static constexpr std::uint32_t kMpeg1[] = {32,  40,  48,  56,  64,  80,  96,
                                               112, 128, 160, 192, 224, 256, 320};
    static constexpr std::uint32_t kMpeg2[] = {8,  16, 24, 32,  40,  48,  56,
                                               64, 80, 96, 112, 128, 144, 160};
    std::uint32_t count = 0;
    for (std::uint32_t rate : kRates) {
      const std::uint32_t* rates = rate >= 32000 ? kMpeg1 : kMpeg2;
      for (std::uint32_t channels = 2; channels >= 1; --channels) {
        for (int i = 13; i >= 0; --i) {
          if (Formats && count < Capacity) {
            Formats[count] = {rate, channels, rates[i] * 1000};
          }
          ++count;
        }
      }
    }
    return static_cast<std::int32_t>(count);
  });
}

BRIMLA_PLUGIN_EXPORT std::int32_t EncGetVBRIndexTable(HFHG_ENCODER Handle, std::uint32_t* Table,
                                                      std::uint32_t Capacity) {
  return Guarded<std::int32_t>(-1, [&]() -> std::int32_t {
    if (!Encoders().Find(Handle)) {
      return -1;
    }
    // LAME's VBR qualities 0 (best) to 9.
    for (std::uint32_t i = 0; i < 10; ++i) {
      if (Table && i < Capacity) {
        Table[i] = 100 - 10 * i;
      }
    }
    return 10;
  });
}
