#include "convert/Mp3Loudness.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <mpg123.h>

namespace brimla::convert {

namespace {

std::once_flag GLibraryReady;

// The encoder's output is decoded in batches (two seconds at 128 kbit/s)
// rather than block by block: the encoder and the decoder then each run long
// enough to keep their tables in the cache.
constexpr size_t kBatchBytes = 32768;

} // namespace

struct TMp3Loudness::TDecoder {
  mpg123_handle* Handle = nullptr;
  unsigned Channels = 0;
};

TMp3Loudness::TMp3Loudness() : FDecoder(std::make_unique<TDecoder>()), FSamples(16384) {
  FPending.reserve(kBatchBytes);
  // Not needed since libmpg123 1.27, harmless before; once, as it asks.
  std::call_once(GLibraryReady, [] { mpg123_init(); });
  int error = MPG123_OK;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (!h) {
    throw std::runtime_error("cannot start the MP3 decoder for the loudness");
  }
  FDecoder->Handle = h;
  // Float samples at the stream's own rate and channels, as the measurement
  // takes them: nothing rounded or clipped on the way; nothing printed.
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  bool formats = count > 0;
  for (size_t i = 0; i < count; ++i) {
    formats =
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK &&
        formats;
  }
  if (!formats || mpg123_open_feed(h) != MPG123_OK) {
    throw std::runtime_error("cannot start the MP3 decoder for the loudness");
  }
}

TMp3Loudness::~TMp3Loudness() {
  mpg123_delete(FDecoder->Handle);
}

void TMp3Loudness::Decode() {
  mpg123_handle* h = FDecoder->Handle;
  for (;;) {
    size_t bytes = 0;
    const int rc = mpg123_read(h, FSamples.data(), FSamples.size() * sizeof(float), &bytes);
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h, &rate, &channels, &encoding);
      if (channels < 1 || channels > 2 ||
          (FLoudness && FDecoder->Channels != 0 &&
           FDecoder->Channels != static_cast<unsigned>(channels))) {
        throw std::runtime_error("the MP3 changed its format while it was measured");
      }
      FDecoder->Channels = static_cast<unsigned>(channels);
      if (!FLoudness) {
        FLoudness = std::make_unique<audio::TLoudness>(FDecoder->Channels,
                                                       static_cast<unsigned long>(rate));
      }
    }
    if (bytes > 0 && FLoudness) {
      FLoudness->Add(FSamples.data(), bytes / sizeof(float) / FDecoder->Channels);
    }
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
      return; // wants more bytes, or the stream ended
    }
  }
}

void TMp3Loudness::Add(const uint8_t* Data, size_t Size) {
  while (Size > 0) {
    const size_t n = std::min(Size, FPending.capacity() - FPending.size());
    FPending.insert(FPending.end(), Data, Data + n);
    Data += n;
    Size -= n;
    if (FPending.size() == FPending.capacity()) {
      Feed();
    }
  }
}

void TMp3Loudness::Feed() {
  if (FPending.empty()) {
    return;
  }
  if (mpg123_feed(FDecoder->Handle, FPending.data(), FPending.size()) != MPG123_OK) {
    throw std::runtime_error("the MP3 decoder for the loudness failed");
  }
  FPending.clear();
  Decode();
}

std::unique_ptr<audio::TLoudness> TMp3Loudness::Take() {
  Feed();
  Decode();
  return std::move(FLoudness);
}

} // namespace brimla::convert
