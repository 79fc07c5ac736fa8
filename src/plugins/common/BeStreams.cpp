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

std::uint32_t ReadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}
std::uint32_t ReadLE32(const std::uint8_t* p) {
  return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Where the MP3 frames of the file begin: after an ID3v2 tag, or at the data
// chunk of a RIFF WAVE container; -1 when the file is too short to tell.
long FirstFrameOffset(std::FILE* F) {
  std::uint8_t head[12];
  if (std::fseek(F, 0, SEEK_SET) != 0 || std::fread(head, 1, 12, F) != 12) {
    return -1;
  }
  if (std::memcmp(head, "ID3", 3) == 0) {
    long size = ((head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) | ((head[8] & 0x7F) << 7) |
                (head[9] & 0x7F);
    return 10 + size + ((head[5] & 0x10) ? 10 : 0);
  }
  if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    long pos = 12;
    std::uint8_t chunk[8];
    while (std::fseek(F, pos, SEEK_SET) == 0 && std::fread(chunk, 1, 8, F) == 8) {
      std::uint32_t size = ReadLE32(chunk + 4);
      if (std::memcmp(chunk, "data", 4) == 0) {
        return pos + 8;
      }
      pos += 8 + static_cast<long>(size) + (size & 1);
    }
    return -1;
  }
  return 0;
}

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
  std::FILE* f = std::fopen(FileName, "r+b");
  if (!f) {
    return BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  // The stream's first frame is the placeholder LAME reserved: the tag
  // frame's header followed by zeros, as long as the tag. Anything else is
  // not that stream's file (or has its tag already) and stays untouched.
  BE_ERR result = BE_ERR_INVALID_FORMAT_PARAMETERS;
  long at = FirstFrameOffset(f);
  std::vector<std::uint8_t> old(tag.size());
  if (at >= 0 && std::fseek(f, at, SEEK_SET) == 0 &&
      std::fread(old.data(), 1, old.size(), f) == old.size() &&
      ReadBE32(old.data()) == ReadBE32(tag.data()) &&
      std::all_of(old.begin() + 4, old.end(), [](std::uint8_t b) { return b == 0; }) &&
      std::fseek(f, at, SEEK_SET) == 0 && std::fwrite(tag.data(), 1, tag.size(), f) == tag.size()) {
    result = BE_ERR_SUCCESSFUL;
  }
  if (std::fclose(f) != 0) {
    result = BE_ERR_INVALID_FORMAT_PARAMETERS;
  }
  return result;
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
