// The stream calls shared by the BladeEnc-style libraries (lame_enc.so and
// bladeenc.so): each library turns its settings record into LAME settings and
// hands the rest to these.
#pragma once

#include <cstdint>

#include "LameStream.h"
#include "encoders/BladeApi.h"

namespace brimla::plugins {

using encoders::BE_ERR;
using encoders::HBE_STREAM;

BE_ERR BeInit(const TLameParams& Params, std::uint32_t* dwSamples, std::uint32_t* dwBufferSize,
              HBE_STREAM* phbeStream);
BE_ERR BeEncode(HBE_STREAM Handle, std::uint32_t nSamples, const std::int16_t* pSamples,
                std::uint8_t* pOutput, std::uint32_t* pdwOutput);
// Ends the stream; a stream that reserved a VBR tag frame leaves it for BeWriteTag.
BE_ERR BeDeinit(HBE_STREAM Handle, std::uint8_t* pOutput, std::uint32_t* pdwOutput);
BE_ERR BeClose(HBE_STREAM Handle);
// Writes the tag frame of the stream ended last with one on this thread into FileName.
BE_ERR BeWriteTag(const char* FileName);
void BeFillVersion(encoders::BE_VERSION* Version);

} // namespace brimla::plugins
