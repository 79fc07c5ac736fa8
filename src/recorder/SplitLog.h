// The split log: one line per track boundary of a recording, appended to
// "<output folder>/<session name>.splits.log", so a user sees why each split
// happened (and how far the gate was from firing where none did) and can tune
// the Noise Gate and Time Gate. Written at boundaries only, never per buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace brimla::recorder {

// Why a track ended (or, for the first line, why recording began).
enum class TSplitRule {
  Silence,        // Auto Track: silence after the minimum length
  SoundAfterSkip, // Auto Start: sound after skipped silence
  MaxLength,      // Allow Max: maximum length
  EqualSizes,     // Auto Track: the last two tracks had equal sizes: the end
  SizeLimit,      // the file reached the size limit
  RecordSplit,    // the user's Record/Split
  Stop,           // the user's Stop
  DeviceFailure,  // the device or the file failed
};
const char* SplitRuleText(TSplitRule Rule);

// What the gate saw over a track: the longest pause (a run of buffers each
// under its share of the gate) and the lowest gate sums seen.
struct TGateStats {
  int64_t LongestPauseFrames = 0;
  int64_t RunFrames = 0;
  double LowestLeft = -1, LowestRight = -1; // -1: no gate sums seen
  bool AnySignal = false;                   // the gate reported sound at least once
  void Reset() { *this = TGateStats(); }
  // One buffer of Frames frames; Quiet: under its share of the gate.
  void Add(int64_t Frames, bool Quiet, double SumLeft, double SumRight, bool Signal) {
    RunFrames = Quiet ? RunFrames + Frames : 0;
    LongestPauseFrames = RunFrames > LongestPauseFrames ? RunFrames : LongestPauseFrames;
    if (LowestLeft < 0 || std::max(SumLeft, SumRight) < std::max(LowestLeft, LowestRight)) {
      LowestLeft = SumLeft;
      LowestRight = SumRight;
    }
    AnySignal = AnySignal || Signal;
  }
};

class TSplitLog {
public:
  TSplitLog() = default;
  ~TSplitLog() { Close(); }
  TSplitLog(const TSplitLog&) = delete;
  TSplitLog& operator=(const TSplitLog&) = delete;

  // The log of a session playlist's name in Folder ("x.m3u" -> "x.splits.log").
  static std::string PathFor(const std::string& Folder, const std::string& SessionPlaylist);
  // Starts a recording's part of the log (appends); false when it cannot be written.
  bool Open(const std::string& Path, const std::string& Heading);
  void Close();
  bool IsOpen() const { return FFile != nullptr; }
  const std::string& Path() const { return FPath; }

  // One boundary: where it fell in the input (frames since Record), the
  // tracks it ended and began ("" for none), the rule, the gate sums then
  // (negative: none) against the Noise Gate, and the ended track's gate stats.
  void Write(int64_t Frame, int Rate, const std::string& Ended, const std::string& Began,
             TSplitRule Rule, double SumLeft, double SumRight, int Gate, const TGateStats& Stats);
  // A free line (the trailing silence note, the session's end).
  void Note(const std::string& Text);

  // "h:mm:ss.mmm" of Frame at Rate.
  static std::string TimeText(int64_t Frame, int Rate);

private:
  std::FILE* FFile = nullptr;
  std::string FPath;
};

} // namespace brimla::recorder
