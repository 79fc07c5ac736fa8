// Drives a BladeEnc-style library the way the encoder components do: init,
// full chunks, the remainder at the end, end of stream, close.
#pragma once

#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "encoders/LameEncApi.h"

namespace brimla::test {

struct TBeApi {
  encoders::BEINITSTREAM Init = nullptr;
  encoders::BEENCODECHUNK Encode = nullptr;
  encoders::BEDEINITSTREAM Deinit = nullptr;
  encoders::BECLOSESTREAM Close = nullptr;
  encoders::BEVERSION Version = nullptr;
  encoders::BEWRITEVBRHEADER WriteVBRHeader = nullptr;
  encoders::BEWRITEINFOTAG WriteInfoTag = nullptr;

  explicit TBeApi(const TPluginLibrary& Lib)
      : Init(Lib.Entry<encoders::BEINITSTREAM>(encoders::TEXT_BEINITSTREAM)),
        Encode(Lib.Entry<encoders::BEENCODECHUNK>(encoders::TEXT_BEENCODECHUNK)),
        Deinit(Lib.Entry<encoders::BEDEINITSTREAM>(encoders::TEXT_BEDEINITSTREAM)),
        Close(Lib.Entry<encoders::BECLOSESTREAM>(encoders::TEXT_BECLOSESTREAM)),
        Version(Lib.Entry<encoders::BEVERSION>(encoders::TEXT_BEVERSION)),
        WriteVBRHeader(Lib.Entry<encoders::BEWRITEVBRHEADER>(encoders::TEXT_BEWRITEVBRHEADER)),
        WriteInfoTag(Lib.Entry<encoders::BEWRITEINFOTAG>(encoders::TEXT_BEWRITEINFOTAG)) {}
};

struct TBeResult {
  encoders::BE_ERR Error = 0; // the first call that failed, else 0
  std::uint32_t Samples = 0;
  std::uint32_t BufferSize = 0;
  std::string Mp3;
  encoders::BE_ERR TagError = 0; // of beWriteInfoTag, when a file was given
};

// Encodes Pcm (interleaved) through Api with the settings record Config.
// With File, the stream is written there as the components do, and before
// the stream is closed the library writes its info frame into it.
TBeResult EncodeWithBe(const TBeApi& Api, void* Config, const std::vector<std::int16_t>& Pcm,
                       const std::string& File = {});

} // namespace brimla::test
