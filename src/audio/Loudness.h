// Loudness as ReplayGain 2.0 players read it: EBU R 128 integrated loudness
// against a reference of -18 LUFS, and the sample peak, measured on the
// 16-bit samples as they pass (libebur128), so no second pass over a file
// is needed. One object per stream; no locks, no sharing between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brimla::audio {

inline constexpr double kReplayGainReference = -18.0; // LUFS

class TLoudness {
public:
  // Throws std::runtime_error when the measurement cannot be set up.
  TLoudness(unsigned Channels, unsigned long SampleRate);
  ~TLoudness();
  TLoudness(const TLoudness&) = delete;
  TLoudness& operator=(const TLoudness&) = delete;

  // Interleaved 16-bit samples, Frames of them per channel.
  void Add(const int16_t* Samples, size_t Frames);

  // Integrated loudness in LUFS; not finite when the stream was silent or
  // shorter than one 400 ms block.
  double Integrated() const;
  // Largest sample magnitude of all channels, 1.0 = full scale.
  double Peak() const;
  // The loudness of several streams heard as one (an album).
  static double Integrated(const std::vector<const TLoudness*>& Streams);

private:
  struct TState; // libebur128's, kept out of this header
  std::unique_ptr<TState> FState;
  unsigned FChannels;
};

// The gain that brings Loudness to the reference, as the tag value
// "-6.52 dB"; and a peak as "0.988831".
std::string ReplayGainText(double Loudness);
std::string ReplayPeakText(double Peak);

} // namespace brimla::audio
