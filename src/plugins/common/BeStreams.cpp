#include "BeStreams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace brimla::plugins {

using namespace brimla::encoders;

namespace {

struct TBeStream {
  TLameStream Lame;
  std::uint32_t Samples = 0;    // samples per chunk, all channels
  std::uint32_t BufferSize = 0; // the output buffer the caller was asked for
  bool Ended = false;
};

THandleTable<TBeStream>& Streams() {
  static THandleTable<TBeStream> table;
  return table;
}

// The tag frame of the stream that ended last with one reserved on this
// thread: the caller writes it into the finished file after the stream has
// been closed, and streams on other threads (one per thread in a converter)
// keep theirs.
thread_local std::vector<std::uint8_t> TTagFrame;

} // namespace

BE_ERR BeInit(const TLameParams& Params, std::uint32_t* dwSamples, std::uint32_t* dwBufferSize,
              HBE_STREAM* phbeStream) {
  if (!dwSamples || !dwBufferSize || !phbeStream) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  auto stream = std::make_unique<TBeStream>();
  if (!stream->Lame.Init(Params)) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  stream->Samples = stream->Lame.SamplesPerChunk();
  stream->BufferSize = TLameStream::OutputBound(stream->Samples);
  const std::uint32_t samples = stream->Samples;
  const std::uint32_t bufferSize = stream->BufferSize;
  HBE_STREAM handle = Streams().Add(std::move(stream));
  if (handle == 0) {
    return BE_ERR_NO_MORE_HANDLES;
  }
  *dwSamples = samples;
  *dwBufferSize = bufferSize;
  *phbeStream = handle;
  return BE_ERR_SUCCESSFUL;
}

BE_ERR BeEncode(HBE_STREAM Handle, std::uint32_t nSamples, const std::int16_t* pSamples,
                std::uint8_t* pOutput, std::uint32_t* pdwOutput) {
  std::shared_ptr<TBeStream> s = Streams().Find(Handle);
  if (!s) {
    return BE_ERR_INVALID_HANDLE;
  }
  if (!pdwOutput || !pOutput || (nSamples > 0 && !pSamples) || s->Ended) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  int n = s->Lame.Encode(pSamples, nSamples, pOutput, s->BufferSize);
  if (n < 0) {
    *pdwOutput = 0;
    return n == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  *pdwOutput = static_cast<std::uint32_t>(n);
  return BE_ERR_SUCCESSFUL;
}

BE_ERR BeDeinit(HBE_STREAM Handle, std::uint8_t* pOutput, std::uint32_t* pdwOutput) {
  std::shared_ptr<TBeStream> s = Streams().Find(Handle);
  if (!s) {
    return BE_ERR_INVALID_HANDLE;
  }
  if (!pdwOutput || !pOutput || s->Ended) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  int n = s->Lame.Flush(pOutput, s->BufferSize);
  if (n < 0) {
    *pdwOutput = 0;
    return n == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  s->Ended = true;
  *pdwOutput = static_cast<std::uint32_t>(n);
  std::vector<std::uint8_t> tag = s->Lame.TagFrame();
  if (!tag.empty()) {
    TTagFrame = std::move(tag);
  }
  return BE_ERR_SUCCESSFUL;
}

BE_ERR BeClose(HBE_STREAM Handle) {
  return Streams().Remove(Handle) ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_HANDLE;
}

BE_ERR BeWriteTag(const char* FileName) {
  const std::vector<std::uint8_t>& tag = TTagFrame;
  if (tag.size() < 4) {
    return BE_ERR_INVALID_HANDLE; // no stream has ended with a reserved tag frame
  }
  if (!FileName) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  return WriteTagFrame(tag, FileName) ? BE_ERR_SUCCESSFUL : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

BE_ERR BeWriteInfoTag(HBE_STREAM Handle, const char* FileName) {
  std::shared_ptr<TBeStream> s = Streams().Find(Handle);
  if (!s) {
    return BE_ERR_INVALID_HANDLE;
  }
  if (!FileName || !s->Ended) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  return WriteTagFrame(s->Lame.TagFrame(), FileName) ? BE_ERR_SUCCESSFUL
                                                     : BE_ERR_INVALID_FORMAT_PARAMETERS;
}

void BeFillVersion(BE_VERSION* V) {
  if (!V) {
    return;
  }
  std::memset(V, 0, sizeof(BE_VERSION));
  V->byDLLMajorVersion = 1;
  V->byDLLMinorVersion = 0;
  lame_version_t engine;
  get_lame_version_numerical(&engine);
  V->byMajorVersion = static_cast<std::uint8_t>(engine.major);
  V->byMinorVersion = static_cast<std::uint8_t>(engine.minor);
  V->byAlphaLevel = static_cast<std::uint8_t>(engine.alpha);
  V->byBetaLevel = static_cast<std::uint8_t>(engine.beta);
  // The release date is the build date ("Mmm dd yyyy").
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* date = __DATE__;
  for (int m = 0; m < 12; ++m) {
    if (std::strncmp(date, kMonths + 3 * m, 3) == 0) {
      V->byMonth = static_cast<std::uint8_t>(m + 1);
    }
  }
  V->byDay = static_cast<std::uint8_t>((date[4] == ' ' ? 0 : date[4] - '0') * 10 + date[5] - '0');
  V->wYear = static_cast<std::uint16_t>(std::atoi(date + 7));
  std::snprintf(V->zHomepage, sizeof V->zHomepage, "%s", get_lame_url());
}

} // namespace brimla::plugins
