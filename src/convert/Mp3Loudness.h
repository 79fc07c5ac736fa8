// The loudness of an MP3 as players hear it: the encoder's output decoded
// as it is written, a few seconds at a time (libmpg123), and measured, so ReplayGain
// values need no second pass over the WAV nor over the MP3. One object per
// stream; objects on different threads share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/Loudness.h"

namespace brimla::convert {

class TMp3Loudness {
public:
  TMp3Loudness();
  ~TMp3Loudness();
  TMp3Loudness(const TMp3Loudness&) = delete;
  TMp3Loudness& operator=(const TMp3Loudness&) = delete;

  // Bytes of the stream in file order. Throws when the measurement fails.
  void Add(const uint8_t* Data, size_t Size);
  // The measurement of everything added; null when no frame was decoded.
  std::unique_ptr<audio::TLoudness> Take();

private:
  // Measures all the decoder can decode from what it was fed.
  void Decode();
  // Hands the decoder the bytes collected so far, and measures them.
  void Feed();

  struct TDecoder; // libmpg123's, kept out of this header
  std::unique_ptr<TDecoder> FDecoder;
  std::unique_ptr<audio::TLoudness> FLoudness;
  std::vector<float> FSamples;   // interleaved, as decoded
  std::vector<uint8_t> FPending; // the stream's bytes not yet decoded
};

} // namespace brimla::convert
