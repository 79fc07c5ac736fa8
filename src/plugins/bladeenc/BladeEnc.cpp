// bladeenc.so: the BladeEnc interface over libmp3lame. Takes only BladeEnc's
// MP3 layout of the settings record (dwConfig 0) and writes MPEG-1 layer 3 at
// the input rate.
#include <cstring>

#include "common/BeStreams.h"
#include "common/BladeConfig.h"

using namespace brimla::encoders;
using namespace brimla::plugins;

namespace {
// The length is passed separately as 3 in beInitStream, so a change here must be made there too.
constexpr std::uint32_t kMpeg1Rates[] = {32000, 44100, 48000};
}

BRIMLA_PLUGIN_EXPORT BE_ERR beInitStream(void* pbeConfig, std::uint32_t* dwSamples,
                                         std::uint32_t* dwBufferSize, HBE_STREAM* phbeStream) {
  return Guarded<BE_ERR>(BE_ERR_NO_MORE_HANDLES, [&]() -> BE_ERR {
    if (!pbeConfig) {
      return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    std::uint32_t config;
    // Only the leading layout number is read at first, and by copy, because a void pointer
    // promises no alignment for a 32-bit read.
    std::memcpy(&config, pbeConfig, 4);
    // Other layouts are turned away before ReadBladeMp3Config interprets the record as the MP3
    // one.
    if (config != BE_CONFIG_MP3) {
      return BE_ERR_INVALID_FORMAT;
    }
    TLameParams params;
    // The settings go to BeInit only after a successful read; otherwise its error code is returned
    // unchanged.
    if (BE_ERR e = ReadBladeMp3Config(pbeConfig, kMpeg1Rates, 3, params); e != BE_ERR_SUCCESSFUL) {
      return e;
    }
    return BeInit(params, dwSamples, dwBufferSize, phbeStream);
  });
}

BRIMLA_PLUGIN_EXPORT BE_ERR beEncodeChunk(HBE_STREAM hbeStream, std::uint32_t nSamples,
                                          std::int16_t* pSamples, std::uint8_t* pOutput,
                                          std::uint32_t* pdwOutput) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_FORMAT_PARAMETERS, [&]() -> BE_ERR {
    return BeEncode(hbeStream, nSamples, pSamples, pOutput, pdwOutput);
  });
}

// Takes an output area because LAME holds data back until it is flushed. Call it before
// beCloseStream, which takes only the handle and could not deliver those last bytes.
BRIMLA_PLUGIN_EXPORT BE_ERR beDeinitStream(HBE_STREAM hbeStream, std::uint8_t* pOutput,
                                           std::uint32_t* pdwOutput) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_FORMAT_PARAMETERS,
                         [&]() -> BE_ERR { return BeDeinit(hbeStream, pOutput, pdwOutput); });
}

BRIMLA_PLUGIN_EXPORT BE_ERR beCloseStream(HBE_STREAM hbeStream) {
  return Guarded<BE_ERR>(BE_ERR_INVALID_HANDLE, [&]() -> BE_ERR { return BeClose(hbeStream); });
}

BRIMLA_PLUGIN_EXPORT void beVersion(BE_VERSION* pbeVersion) {
  // An exception must not escape into the host program, and a void function has no error code to
  // return.
  try {
    BeFillVersion(pbeVersion);
  } catch (...) {
    // nothing to report through this entry
  }
}
