// Helpers of the encoder-library tests: binding a library from the build's
// library folder, a test signal, an independent MPEG frame walker, decoding
// through the lame program and comparing the result with the source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace brimla::test {

class TPluginLibrary {
public:
  explicit TPluginLibrary(const std::string& FileName);
  ~TPluginLibrary();
  TPluginLibrary(const TPluginLibrary&) = delete;
  TPluginLibrary& operator=(const TPluginLibrary&) = delete;
  bool Loaded() const { return FHandle != nullptr; }
  const std::string& Error() const { return FError; }
  // Looks the entry point up by name; nullptr when missing.
  template <class Fn>
  Fn Entry(const char* Name) const {
    return reinterpret_cast<Fn>(FHandle ? dlsym(FHandle, Name) : nullptr);
  }

private:
  void* FHandle = nullptr;
  std::string FError;
};

// Interleaved 16-bit PCM: a sine sweeping 200 Hz to 2 kHz on the left (and
// only) channel, 300 Hz to 3 kHz on the right; a sweep has one clear
// alignment with its decoded copy, a steady tone has one per period.
std::vector<std::int16_t> MakeSweep(int Rate, int Channels, double Seconds);

// One MPEG audio frame, read with the header layout of ISO 11172-3 / 13818-3.
struct TFrame {
  std::size_t Offset = 0;
  std::size_t Length = 0;
  int Version = 0; // 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5
  int Layer = 0;
  int Bitrate = 0; // kbit/s
  int Rate = 0;
  int Mode = 0; // 0 stereo, 1 joint, 2 dual, 3 mono
  bool Protected = false;
  bool Padding = false;
  bool Private = false;
  bool Copyright = false;
  bool Original = false;
  int SamplesPerFrame() const { return Version == 10 ? 1152 : 576; }
};

// Walks the frames back to back from Start; stops at the first byte that does
// not begin a frame (the position is returned in End when given).
std::vector<TFrame> WalkFrames(const std::string& Bytes, std::size_t Start = 0,
                               std::size_t* End = nullptr);

struct TPcm {
  int Rate = 0;
  int Channels = 0;
  std::vector<std::int16_t> Samples; // interleaved
  std::size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

// Decodes an MP3 file with `lame --decode`; false when lame fails.
bool DecodeWithLame(const std::string& Mp3Path, const std::string& WavPath, TPcm& Out);

struct TMatch {
  long Lag = 0;           // decoded frames before the source's first frame
  double Correlation = 0; // normalised cross-correlation at Lag
};
// Aligns channel Channel of Source (or its mix of both channels when the
// decoded copy is mono) with Decoded's channel by searching lags 0..MaxLag.
TMatch Align(const TPcm& Source, const TPcm& Decoded, int Channel, long MaxLag = 3000);

// Decodes Mp3 with lame and checks it against Source: the decoded rate and
// channel count; per channel a normalised cross-correlation above 0.95 after
// aligning by the delay; and the length: the delay is below one frame of
// 1152 samples and the decoded stream covers the whole source followed by
// less than one frame of padding. Fatal failures are reported to gtest.
void ExpectFaithful(const TPcm& Source, const std::string& Mp3, const std::string& Folder, int Rate,
                    int Channels);

} // namespace brimla::test
