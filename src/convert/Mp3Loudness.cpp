#include "convert/Mp3Loudness.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <lame/lame.h>

namespace brimla::convert {

namespace {

// libmp3lame's decoder keeps scratch tables shared by all its instances:
// two threads decoding at once spoil each other's samples. One decodes at a
// time; decoding takes a small part of the time encoding does.
std::mutex GDecoderLock;

// One frame holds at most 1152 samples a channel; room for more is cheap.
constexpr size_t kFrameSamples = 4608;

} // namespace

struct TMp3Loudness::TDecoder {
  hip_t Hip = nullptr;
};

TMp3Loudness::TMp3Loudness()
    : FDecoder(std::make_unique<TDecoder>()), FLeft(kFrameSamples), FRight(kFrameSamples),
      FInterleaved(2 * kFrameSamples) {
  {
    std::lock_guard<std::mutex> g(GDecoderLock);
    FDecoder->Hip = hip_decode_init();
  }
  if (!FDecoder->Hip) {
    throw std::runtime_error("cannot start the MP3 decoder for the loudness");
  }
  // Messages of the decoder would go to the terminal.
  hip_set_errorf(FDecoder->Hip, nullptr);
  hip_set_debugf(FDecoder->Hip, nullptr);
  hip_set_msgf(FDecoder->Hip, nullptr);
}

TMp3Loudness::~TMp3Loudness() {
  if (FDecoder->Hip) {
    std::lock_guard<std::mutex> g(GDecoderLock);
    hip_decode_exit(FDecoder->Hip);
  }
}

void TMp3Loudness::Decode(const uint8_t* Data, size_t Size) {
  mp3data_struct info{};
  // The first call takes the new bytes; the next ones return the frames
  // the decoder still holds, until it needs more.
  std::lock_guard<std::mutex> g(GDecoderLock);
  unsigned char none = 0;
  unsigned char* in = Data ? const_cast<unsigned char*>(Data) : &none;
  for (;;) {
    const int n = hip_decode1_headers(FDecoder->Hip, in, Size, FLeft.data(), FRight.data(), &info);
    in = &none;
    Size = 0;
    if (n <= 0) {
      return; // 0: needs more; -1: a frame it cannot read, skipped
    }
    if (!info.header_parsed || info.stereo < 1 || info.stereo > 2) {
      continue;
    }
    const auto channels = static_cast<unsigned>(info.stereo);
    if (!FLoudness) {
      FLoudness =
          std::make_unique<audio::TLoudness>(channels, static_cast<unsigned long>(info.samplerate));
    }
    const size_t frames = std::min(static_cast<size_t>(n), kFrameSamples);
    const int16_t* samples = FLeft.data();
    if (channels == 2) {
      for (size_t i = 0; i < frames; ++i) {
        FInterleaved[2 * i] = FLeft[i];
        FInterleaved[2 * i + 1] = FRight[i];
      }
      samples = FInterleaved.data();
    }
    FLoudness->Add(samples, frames);
  }
}

void TMp3Loudness::Add(const uint8_t* Data, size_t Size) {
  if (Size > 0) {
    Decode(Data, Size);
  }
}

std::unique_ptr<audio::TLoudness> TMp3Loudness::Take() {
  Decode(nullptr, 0);
  return std::move(FLoudness);
}

} // namespace brimla::convert
