// Reading the BladeEnc MP3 layout of the settings record (dwConfig 0), shared
// by bladeenc.so and lame_enc.so.
#pragma once

#include "BeStreams.h"

namespace brimla::plugins {

// Fills Params from the record's first 27 bytes: input and output at
// dwSampleRate (which must be one of Rates), byMode 0..3 (3 takes one input
// channel), wBitrate one of the MPEG-1 layer 3 bit rates, the four header
// bits. Returns BE_ERR_INVALID_FORMAT_PARAMETERS for a value out of range.
BE_ERR ReadBladeMp3Config(const void* Record, const std::uint32_t* Rates, int RateCount,
                          TLameParams& Params);

} // namespace brimla::plugins
