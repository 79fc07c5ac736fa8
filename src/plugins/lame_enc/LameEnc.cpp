// lame_enc.so: LAME's BladeEnc-compatible interface over libmp3lame. Takes a
// settings record in the LAME layout (dwConfig 256) or BladeEnc's MP3 layout
// (dwConfig 0).
#include <algorithm>
#include <cstring>

#include "common/BeStreams.h"
#include "common/BladeConfig.h"
#include "encoders/LameEncApi.h"

namespace brimla::plugins {
namespace {

using namespace brimla::encoders;

constexpr std::uint32_t kAnyMpegRate[] = {8000,  11025, 12000, 16000, 22050,
                                          24000, 32000, 44100, 48000};

// The rate of the wanted MPEG version in the family of Rate (MPEG-1 is the
// family's highest rate, MPEG-2 its half).
std::uint32_t RateOfVersion(std::uint32_t Rate, std::uint32_t Version) {
  // Doubles up to the MPEG-1 range: 11025 becomes 22050, then 44100, so MPEG1 gives 44100 and any
  // other version 22050. Rate must not be 0, or the loop would not end; ReadLameConfig has checked
  // it against the table by then.
  std::uint32_t mpeg1 = Rate;
  while (mpeg1 < 32000) {
    mpeg1 *= 2;
  }
  return Version == MPEG1 ? mpeg1 : mpeg1 / 2;
}

// nPreset: quality modes set LAME's algorithm quality; the named presets
// are LAME's own. Values LAME does not know are left alone, as LAME does.
BE_ERR ApplyPreset(const EncoderSettings& C, TLameParams& P) {
  switch (C.nPreset) {
  case LQP_NORMAL_QUALITY:
    P.Quality = 5;
    break;
  case LQP_LOW_QUALITY:
    P.Quality = 7;
    break;
  case LQP_HIGH_QUALITY:
    P.Quality = 2;
    break;
  case LQP_VERYHIGH_QUALITY:
    P.Quality = 0;
    break;
  case LQP_VOICE_QUALITY:
    // Speech: LAME mixes the input down to one channel at an average 56 kbit/s.
    P.Mode = MONO;
    // InChannels stays as nMode set it, so a caller with a stereo mode still delivers two
    // interleaved channels.
    P.Preset = 56;
    break;
  case LQP_R3MIX:
    P.Preset = R3MIX;
    break;
  case LQP_STANDARD:
    P.Preset = STANDARD;
    break;
  case LQP_FAST_STANDARD:
    P.Preset = STANDARD_FAST;
    break;
  case LQP_EXTREME:
    P.Preset = EXTREME;
    break;
  case LQP_FAST_EXTREME:
    P.Preset = EXTREME_FAST;
    break;
  case LQP_INSANE:
    P.Preset = INSANE;
    break;
  case LQP_MEDIUM:
    P.Preset = MEDIUM;
    break;
  case LQP_FAST_MEDIUM:
    P.Preset = MEDIUM_FAST;
    break;
  case LQP_ABR: {
    // Rounds to the nearest kbit/s: 127500 gives 128, while 7499 gives 7 and is refused. A value
    // so large that the addition wraps ends up as 0 and is refused too.
    std::uint32_t kbps = (C.dwVbrAbr_bps + 500) / 1000;
    if (kbps < 8 || kbps > 320) {
      return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    P.Preset = static_cast<int>(kbps);
    break;
  }
  default: // LQP_NOPRESET, LQP_CBR (dwBitrate as given) and unknown values
    break;
  }
  return BE_ERR_SUCCESSFUL;
}

BE_ERR ReadLameConfig(const void* Record, TLameParams& P) {
  EncoderSettings c{};
  // The first copy fetches the leading fields, dwStructSize among them; the second takes as much
  // as that size declares, capped at kLameRecordBytes. Fields beyond a shorter record keep the
  // zeros from the initialiser.
  std::memcpy(static_cast<void*>(&c), Record, 12);
  std::memcpy(static_cast<void*>(&c), Record,
              std::min<std::uint32_t>(c.dwStructSize, kLameRecordBytes));

  P = TLameParams{};
  if (!std::count(std::begin(kAnyMpegRate), std::end(kAnyMpegRate), c.dwSampleRate)) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  P.InRate = static_cast<int>(c.dwSampleRate);
  // An explicit resampling rate wins, and dwMpegVersion is then not looked at. Without one, the
  // version must be MPEG1 or MPEG2 and decides the output rate.
  if (c.dwReSampleRate != 0) {
    if (!std::count(std::begin(kAnyMpegRate), std::end(kAnyMpegRate), c.dwReSampleRate)) {
      return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    P.OutRate = static_cast<int>(c.dwReSampleRate);
  } else if (c.dwMpegVersion == MPEG1 || c.dwMpegVersion == MPEG2) {
    P.OutRate = static_cast<int>(RateOfVersion(c.dwSampleRate, c.dwMpegVersion));
  } else {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  // Both ends of nMode are checked because it indexes kModes below.
  if (c.nMode < BE_MP3_MODE_STEREO || c.nMode > BE_MP3_MODE_MONO || c.dwEmphasis > 3) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  static constexpr MPEG_mode kModes[] = {STEREO, JOINT_STEREO, DUAL_CHANNEL, MONO};
  P.Mode = kModes[c.nMode];
  P.InChannels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
  // The cap is applied while the value is still unsigned, so a huge number cannot turn negative in
  // the cast.
  P.Bitrate = static_cast<int>(std::min<std::uint32_t>(c.dwBitrate, 640));
  P.MaxBitrate = static_cast<int>(std::min<std::uint32_t>(c.dwMaxBitrate, 640));
  P.Emphasis = static_cast<int>(c.dwEmphasis);
  P.Private = c.bPrivate != 0;
  P.CRC = c.bCRC != 0;
  P.Copyright = c.bCopyright != 0;
  P.Original = c.bOriginal != 0;
  P.WriteVbrTag = c.bWriteVBRHeader != 0;
  // Runs after the plain fields because a preset may replace the mode set above, and before
  // nQuality is read, so that a valid nQuality overrides the preset's quality.
  if (BE_ERR e = ApplyPreset(c, P); e != BE_ERR_SUCCESSFUL) {
    return e;
  }

  // Once a VBR mode is set, Init uses Bitrate as the minimum rate. VBR_METHOD_NONE leaves vbr_off,
  // so the preset or the constant rate still applies.
  if (c.bEnableVBR) {
    switch (c.nVbrMethod) {
    case VBR_METHOD_NONE:
      break;
    case VBR_METHOD_DEFAULT:
      P.Vbr = vbr_default;
      break;
    case VBR_METHOD_OLD:
      P.Vbr = vbr_rh;
      break;
    case VBR_METHOD_NEW:
    case VBR_METHOD_MTRH:
      P.Vbr = vbr_mtrh;
      break;
    case VBR_METHOD_ABR:
      P.Vbr = vbr_abr;
      P.AbrMean = static_cast<int>((c.dwVbrAbr_bps + 500) / 1000);
      if (P.AbrMean < 8 || P.AbrMean > 320) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
      }
      break;
    default:
      return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    P.VbrQuality = static_cast<float>(std::clamp(c.nVBRQuality, 0, 9));
  }

  std::int32_t noRes, strictIso;
  std::uint16_t quality;
  // These three values are copied out by byte offset, which needs no alignment. In a record that
  // ends before them they read as zero, which leaves both flags off.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&c);
  std::memcpy(&noRes, raw + kLameNoResOffset, 4);
  std::memcpy(&strictIso, raw + kLameStrictIsoOffset, 4);
  std::memcpy(&quality, raw + kLameQualityOffset, 2);
  P.NoReservoir = noRes != 0;
  P.StrictIso = strictIso != 0;
  // nQuality counts only when its high byte is the complement of the low one.
  const std::uint8_t lo = quality & 0xFF, hi = quality >> 8;
  // 0xFD02 is accepted as quality 2, since the complement of 0x02 is 0xFD. A zeroed field fails
  // the test, so it does not select quality 0.
  if (static_cast<std::uint8_t>(~lo) == hi && lo <= 9) {
    P.Quality = lo;
  }
  return BE_ERR_SUCCESSFUL;
}

} // namespace
} // namespace brimla::plugins

using namespace brimla::encoders;
using namespace brimla::plugins;

// The first four bytes choose the record layout, and the matching reader checks the rest before a
// stream is created. The three outputs are written only on success. An exception, such as a failed
// allocation, is reported as BE_ERR_NO_MORE_HANDLES.
BRIMLA_PLUGIN_EXPORT BE_ERR beInitStream(void* pbeConfig, std::uint32_t* dwSamples,
                                         std::uint32_t* dwBufferSize, HBE_STREAM* phbeStream) {
  return Guarded<BE_ERR>(BE_ERR_NO_MORE_HANDLES, [&]() -> BE_ERR {
    if (!pbeConfig) {
      return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    std::uint32_t config;
    std::memcpy(&config, pbeConfig, 4);
    TLameParams params;
    BE_ERR e;
    if (config == BE_CONFIG_LAME) {
      e = ReadLameConfig(pbeConfig, params);
    } else if (config == BE_CONFIG_MP3) {
      e = ReadBladeMp3Config(pbeConfig, kAnyMpegRate, 9, params);
    } else {
      return BE_ERR_INVALID_FORMAT;
    }
    if (e != BE_ERR_SUCCESSFUL) {
      return e;
    }
    return BeInit(params, dwSamples, dwBufferSize, phbeStream);
  });
}

// nSamples counts all channels together. pOutput must have room for the dwBufferSize bytes
// reported by beInitStream, because that size, not one passed here, is the limit given to LAME.
BRIMLA_PLUGIN_EXPORT BE_ERR beEncodeChunk(HBE_STREAM hbeStream, std::uint32_t nSamples,
                                          std::int16_t* pSamples, std::uint8_t* pOutput,
                                          std::uint32_t* pdwOutput) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_FORMAT_PARAMETERS, [&]() -> BE_ERR {
    return BeEncode(hbeStream, nSamples, pSamples, pOutput, pdwOutput);
  });
}

// Writes out the frames LAME still holds, so pOutput needs the full dwBufferSize again. After
// success the stream refuses further encoding and a second call, but its handle stays valid until
// beCloseStream.
BRIMLA_PLUGIN_EXPORT BE_ERR beDeinitStream(HBE_STREAM hbeStream, std::uint8_t* pOutput,
                                           std::uint32_t* pdwOutput) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_FORMAT_PARAMETERS,
                         [&]() -> BE_ERR { return BeDeinit(hbeStream, pOutput, pdwOutput); });
}

// Does not flush: frames still pending are lost unless beDeinitStream ran first. The encoder is
// freed once no call on another thread holds the stream.
BRIMLA_PLUGIN_EXPORT BE_ERR beCloseStream(HBE_STREAM hbeStream) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_HANDLE, [&]() -> BE_ERR { return BeClose(hbeStream); });
}

// Uses its own try block because Guarded needs a result to return. A null record is ignored.
BRIMLA_PLUGIN_EXPORT void beVersion(BE_VERSION* pbeVersion) {
  try {
    BeFillVersion(pbeVersion);
  } catch (...) {
    // nothing to report through this entry
  }
}

// Call it after beDeinitStream, on the same thread, once the encoded data is in the file: the tag
// overwrites the placeholder frame in place. A second call on that file fails, as the
// placeholder's zeros are gone.
BRIMLA_PLUGIN_EXPORT BE_ERR beWriteVBRHeader(const char* lpszFileName) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_FORMAT_PARAMETERS,
                         [&]() -> BE_ERR { return BeWriteTag(lpszFileName); });
}
