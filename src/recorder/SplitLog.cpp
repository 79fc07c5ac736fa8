/*
 * Appends a readable record of track splits to a text file: when each happened, which track ended
 * and began, by what rule, and the gate figures behind it. PathFor derives the file name from the
 * session playlist, and Open starts a section with a dated heading. Write and Note then add lines,
 * and do nothing while no file is open, so a failed Open does not disturb the caller. Each entry
 * is flushed at once and can be read while the log is still open.
 */
#include "recorder/SplitLog.h"

#include <algorithm>
#include <ctime>

namespace brimla::recorder {

const char* SplitRuleText(TSplitRule Rule) {
  switch (Rule) {
  case TSplitRule::Silence:
    return "silence after the minimum length";
  case TSplitRule::SoundAfterSkip:
    return "sound after skipped silence";
  case TSplitRule::MaxLength:
    return "maximum length";
  case TSplitRule::EqualSizes:
    return "equal sizes end";
  case TSplitRule::SizeLimit:
    return "size limit";
  case TSplitRule::RecordSplit:
    return "Record/Split";
  case TSplitRule::Stop:
    return "Stop";
  case TSplitRule::DeviceFailure:
    return "device failure";
  }
  return "";
}

std::string TSplitLog::PathFor(const std::string& Folder, const std::string& SessionPlaylist) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole string.
  std::string name = SessionPlaylist.substr(SessionPlaylist.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A leading dot is no extension: "/music/tape.m3u" gives "tape", but ".m3u" stays whole.
  if (dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  if (name.empty()) {
    name = "recording";
  }
  return Folder + "/" + name + ".splits.log";
}

bool TSplitLog::Open(const std::string& Path, const std::string& Heading) {
  // The previous log is closed even if the new one cannot be opened; FPath changes only on
  // success.
  Close();
  FFile = std::fopen(Path.c_str(), "a");
  if (!FFile) {
    return false;
  }
  FPath = Path;
  std::time_t now = std::time(nullptr);
  char when[32] = "";
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  std::fprintf(FFile, "\n%s  %s\n", when, Heading.c_str());
  std::fflush(FFile);
  return true;
}

void TSplitLog::Close() {
  if (FFile) {
    std::fclose(FFile);
    // Clearing the pointer makes a second Close harmless and turns Write and Note off.
    FFile = nullptr;
  }
}

std::string TSplitLog::TimeText(int64_t Frame, int Rate) {
  // Multiplying first keeps the milliseconds: frame 66150 at 44100 gives 1500, shown as
  // "0:00:01.500". A rate of zero or less gives zero time.
  const int64_t ms = Rate > 0 ? Frame * 1000 / Rate : 0;
  char s[40];
  std::snprintf(s, sizeof s, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return s;
}

void TSplitLog::Write(int64_t Frame, int Rate, const std::string& Ended, const std::string& Began,
                      TSplitRule Rule, double SumLeft, double SumRight, int Gate,
                      const TGateStats& Stats) {
  if (!FFile) {
    return;
  }
  std::fprintf(FFile, "%s  frame %lld  %s -> %s  %s", TimeText(Frame, Rate).c_str(),
               static_cast<long long>(Frame), Ended.empty() ? "-" : Ended.c_str(),
               Began.empty() ? "-" : Began.c_str(), SplitRuleText(Rule));
  // A negative left figure leaves out the whole group, right channel included; the pause
  // statistics below follow the same rule.
  if (SumLeft >= 0) {
    std::fprintf(FFile, "  gate sums L %.1f R %.1f, Noise Gate %d", SumLeft, SumRight, Gate);
  }
  if (Stats.LowestLeft >= 0) {
    std::fprintf(FFile, "  longest pause %s, lowest gate sums L %.1f R %.1f",
                 TimeText(Stats.LongestPauseFrames, Rate).c_str(), Stats.LowestLeft,
                 Stats.LowestRight);
  }
  std::fputc('\n', FFile);
  std::fflush(FFile);
}

void TSplitLog::Note(const std::string& Text) {
  if (FFile) {
    std::fprintf(FFile, "%s\n", Text.c_str());
    std::fflush(FFile);
  }
}

} // namespace brimla::recorder
