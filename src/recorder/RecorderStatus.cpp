/*
 * Turns recorder figures into the text and numbers a listener receives, and decides which changes
 * are worth announcing and when. The free functions are plain conversions that fall back to a
 * fixed answer for input they cannot convert. A publisher compares two snapshots with
 * ChangedProperties and hands the resulting names to TStatusThrottle::Due, which matches them as
 * strings. A running figure renamed in StatusPropertyNames must therefore be renamed in Due as
 * well.
 */
#include "recorder/RecorderStatus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace brimla::recorder {

const char* StateName(TRecorderState State) {
  switch (State) {
  case TRecorderState::Waiting:
    return "waiting";
  case TRecorderState::Recording:
    return "recording";
  case TRecorderState::Idle:
    break;
  }
  return "idle";
}

const char* RuleName(TTrackRule Rule) {
  switch (Rule) {
  case TTrackRule::Record:
    return "record";
  case TTrackRule::Stop:
    return "stop";
  case TTrackRule::Silence:
    return "silence";
  case TTrackRule::Sound:
    return "sound";
  case TTrackRule::MaxLength:
    return "max-length";
  case TTrackRule::SizeLimit:
    return "size-limit";
  case TTrackRule::Failure:
    break;
  }
  return "failure";
}

double LevelDbfs(double Level) {
  // The negated test sends NaN this way too, along with zero and negative levels.
  if (!(Level > 0)) {
    return kSilenceDbfs;
  }
  const double db = 20.0 * std::log10(Level / 2048.0);
  // A level of 1024 gives -6.02 and comes out as -6.0.
  return db < kSilenceDbfs ? kSilenceDbfs : std::round(db * 10.0) / 10.0;
}

int64_t DiskSeconds(int64_t Bytes, int32_t BytesPerSecond) {
  if (Bytes < 0 || BytesPerSecond <= 0) {
    return -1;
  }
  return Bytes / BytesPerSecond;
}

std::string DurationText(int64_t Seconds) {
  if (Seconds < 0) {
    return "?";
  }
  char b[48];
  std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(Seconds / 3600),
                static_cast<long long>(Seconds / 60 % 60), static_cast<long long>(Seconds % 60));
  return b;
}

const std::vector<std::string>& StatusPropertyNames() {
  static const std::vector<std::string> kNames = {"State",      "Position",        "Track",
                                                  "TrackCount", "LevelLeft",       "LevelRight",
                                                  "Overruns",   "DiskSecondsLeft", "OutputFolder"};
  return kNames;
}

std::vector<std::string> ChangedProperties(const TRecorderStatus& Old, const TRecorderStatus& New) {
  // Entries pair with StatusPropertyNames() by index, so both need the same order and length; a
  // name without an entry here would make the loop read past the array.
  const bool differs[] = {Old.State != New.State,
                          Old.Position != New.Position,
                          Old.Track != New.Track,
                          Old.TrackCount != New.TrackCount,
                          Old.LevelLeft != New.LevelLeft,
                          Old.LevelRight != New.LevelRight,
                          Old.Overruns != New.Overruns,
                          Old.DiskSecondsLeft != New.DiskSecondsLeft,
                          Old.OutputFolder != New.OutputFolder};
  std::vector<std::string> out;
  const auto& names = StatusPropertyNames();
  for (size_t i = 0; i < names.size(); ++i) {
    if (differs[i]) {
      out.push_back(names[i]);
    }
  }
  return out;
}

bool TStatusThrottle::Due(TClock::time_point Now, const std::vector<std::string>& Changed) {
  // An empty list also counts as running, because all_of is true for it.
  const bool running = std::all_of(Changed.begin(), Changed.end(), [](const std::string& N) {
    return N == "Position" || N == "LevelLeft" || N == "LevelRight";
  });
  // The first call passes whatever the time. After an announcement at 0 ms, a Position change at
  // 400 ms is held back while a State change at 400 ms goes out. A refusal leaves FLast alone, so
  // repeated polling cannot postpone the next announcement.
  if (FAny && Now - FLast < (running ? kRunningInterval : kMinInterval)) {
    return false;
  }
  FAny = true;
  FLast = Now;
  return true;
}

} // namespace brimla::recorder
