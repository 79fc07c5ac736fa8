// Loudness as ReplayGain 2.0 players read it: EBU R 128 (ITU-R BS.1770)
// integrated loudness against a reference of -18 LUFS, and the sample peak,
// measured on the samples as they pass, so no second pass over a file is
// needed. The K-weighting and the gating are ours rather than libebur128's:
// they give its values (same filter derivation, same 400 ms blocks every
// 100 ms, same gates) at a fraction of its cost, which matters because the
// measurement runs beside every encode. One object per stream; no locks, no
// sharing between threads.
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
  // Mono or stereo at 8 kHz (MPEG audio's lowest rate) or more; throws
  // std::runtime_error otherwise.
  TLoudness(unsigned Channels, unsigned long SampleRate);
  ~TLoudness();
  TLoudness(const TLoudness&) = delete;
  TLoudness& operator=(const TLoudness&) = delete;

  // Interleaved samples, 1.0 = full scale (a decoder's float output, which
  // may go past it), Frames of them per channel.
  void Add(const float* Samples, size_t Frames);

  // Integrated loudness in LUFS; not finite when the stream was silent or
  // shorter than one 400 ms block.
  double Integrated() const;
  // Largest sample magnitude of all channels, 1.0 = full scale.
  double Peak() const;
  // The loudness of several streams heard as one (an album).
  static double Integrated(const std::vector<const TLoudness*>& Streams);

private:
  struct TState; // the filters' memory and the blocks measured so far
  std::unique_ptr<TState> FState;
};

// The gain that brings Loudness to the reference, as the tag value
// "-6.52 dB"; and a peak as "0.988831".
std::string ReplayGainText(double Loudness);
std::string ReplayPeakText(double Peak);

} // namespace brimla::audio
