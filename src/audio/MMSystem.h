// The Windows-layout records of the platform layer, under the names the
// audio components use.
#pragma once

#include "platform/MMSystem.h"

namespace brimla::audio {

using platform::ChainHeader;
using platform::HeaderData;
using platform::PWaveFormatEx;
using platform::TFormatFree;
using platform::TWaveFormatPtr;
using platform::WAVE_FORMAT_ADPCM;
using platform::WAVE_FORMAT_ALAW;
using platform::WAVE_FORMAT_EXTENSIBLE;
using platform::WAVE_FORMAT_IEEE_FLOAT;
using platform::WAVE_FORMAT_IMA_ADPCM;
using platform::WAVE_FORMAT_MPEGLAYER3;
using platform::WAVE_FORMAT_MULAW;
using platform::WAVE_FORMAT_PCM;
using platform::WAVE_FORMAT_UNKNOWN;
using platform::WAVEFORMATEX;
using platform::WHDR_DONE;
using platform::WHDR_PREPARED;

} // namespace brimla::audio
