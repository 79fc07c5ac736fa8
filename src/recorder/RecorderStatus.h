// What scripts watching the recorder see: one snapshot of its state with the
// names of the properties that changed since the last one published, the
// rule that ended a track, and the recording time left on the disk. Both the
// window and brimla-record publish these; nothing here knows of a bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace brimla::recorder {

enum class TRecorderState { Idle, Waiting, Recording };
// "idle", "waiting", "recording".
const char* StateName(TRecorderState State);

// What ended a track.
enum class TTrackRule { Record, Stop, Silence, Sound, MaxLength, SizeLimit, Failure };
// "record" (Record/Split, a remote command or SIGHUP), "stop", "silence" (Auto
// Track), "sound" (Auto Start: sound after a pause), "max-length" (Allow Max),
// "size-limit" (the largest WAV file), "failure" (device or disk).
const char* RuleName(TTrackRule Rule);

// The level reported for silence: a floor rather than minus infinity, which
// JSON cannot carry.
inline constexpr double kSilenceDbfs = -120.0;
// A buffer level as the split logic measures it (about 2048 at full scale:
// the mean magnitude) in dBFS, never below kSilenceDbfs.
double LevelDbfs(double Level);

// At this many seconds left the disk counts as nearly full (the figure turns red).
inline constexpr int64_t kDiskLowSeconds = 10 * 60;
// Seconds of recording that Bytes hold at BytesPerSecond; -1 when unknown.
int64_t DiskSeconds(int64_t Bytes, int32_t BytesPerSecond);
// "h:mm:ss"; "?" for an unknown (negative) figure.
std::string DurationText(int64_t Seconds);

struct TRecorderStatus {
  TRecorderState State = TRecorderState::Idle;
  int64_t Position = 0;    // ms into the current track
  std::string Track;       // the current track's file name; "" when idle
  uint32_t TrackCount = 0; // tracks in the list
  double LevelLeft = kSilenceDbfs, LevelRight = kSilenceDbfs;
  uint64_t Overruns = 0;
  int64_t DiskSecondsLeft = -1; // -1: not known
  std::string OutputFolder;

  bool operator==(const TRecorderStatus&) const = default;
};

// The published property names, in this order: State, Position, Track,
// TrackCount, LevelLeft, LevelRight, Overruns, DiskSecondsLeft, OutputFolder.
const std::vector<std::string>& StatusPropertyNames();
// The names of the properties that differ between Old and New.
std::vector<std::string> ChangedProperties(const TRecorderStatus& Old, const TRecorderStatus& New);

// Change notifications at most four times a second: a publisher polls the
// snapshot on its own timer and asks Due() before announcing a change. The
// position and the levels change all the time while recording: on their own
// they are announced once a second (each announcement costs every listener,
// and the publisher a message), and with any other change at once; a script
// that wants them more often reads them.
class TStatusThrottle {
public:
  static constexpr std::chrono::milliseconds kMinInterval{250};
  static constexpr std::chrono::milliseconds kRunningInterval{1000};
  using TClock = std::chrono::steady_clock;
  // True (and the time noted) when at least kMinInterval passed since the
  // last true, or kRunningInterval when only running figures changed.
  bool Due(TClock::time_point Now, const std::vector<std::string>& Changed);

private:
  TClock::time_point FLast{};
  bool FAny = false;
};

} // namespace brimla::recorder
