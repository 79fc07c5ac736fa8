// Helpers of the encoder component tests: a test signal written as a WAV file,
// decoding through the lame program, aligning the decoded copy with the source,
// and the shell's conversion chain (reader, pump, encoder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/MMWaveFile.h"
#include "encoders/MMEncoderFrame.h"
#include "encoders/MMTrigg.h"

namespace brimla::test {

struct TPcm {
  int Rate = 0;
  int Channels = 0;
  std::vector<std::int16_t> Samples; // interleaved
  std::size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

// A sine sweeping 200 Hz to 2 kHz on the left (or only) channel, 300 Hz to
// 3 kHz on the right: one clear alignment with its decoded copy.
TPcm MakeSweep(int Rate, int Channels, double Seconds);
// Writes Pcm as a 16-bit PCM WAVE file.
void WriteWav(const std::string& Path, const TPcm& Pcm);
// Decodes with `lame --decode`; false when lame fails or the output is not 16-bit WAV.
bool DecodeWithLame(const std::string& Mp3Path, const std::string& WavPath, TPcm& Out);

struct TMatch {
  long Lag = 0;           // decoded frames before the source's first frame
  double Correlation = 0; // normalised cross-correlation over the whole source
};
// Aligns channel Channel of Source (its mix of both channels when Decoded is
// mono and Source stereo) with Decoded, searching lags 0..MaxLag.
TMatch Align(const TPcm& Source, const TPcm& Decoded, int Channel, long MaxLag = 3000);
// Root mean square of Decoded's frames from From to the end, all channels.
double TailRms(const TPcm& Decoded, std::size_t From);
double Rms(const TPcm& Pcm);

// Number of whole MPEG layer-3 frames back to back from the start, and
// whether they cover the file exactly.
struct TFrameWalk {
  std::size_t Frames = 0;
  std::size_t End = 0; // where the walk stopped
  bool Exact = false;
  int Rate = 0;
  int Bitrate = 0;
  int Mode = 0; // of the first frame: 0 stereo, 1 joint, 2 dual, 3 mono
};
TFrameWalk WalkFrames(const std::string& Bytes);

// Reader → pump (BufferSize 2304) → encoder, with the shell's OnStop → Close.
struct TChainRig {
  audio::TMMWaveFile Reader;
  encoders::TMMTrigger Pump;
  std::vector<std::string> Events;
  explicit TChainRig(encoders::TMMEncoderFrame* Encoder, const std::string& Source);
  // Starts the pump and waits until it closed itself; false on a time-out.
  bool Run();
  bool WaitClosed();
};

} // namespace brimla::test
