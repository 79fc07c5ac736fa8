// The per-buffer decision on its own: buffers of known levels in, the
// splits, writes and drops out, for the rules the whole recorder reaches
// only through long recordings or a user changing the controls mid-track.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "recorder/TrackSplitter.h"

namespace brimla::recorder {
namespace {

// Buffers of 16 stereo frames; at 64 bytes a second each is one second long.
constexpr uint32_t kBytes = 64;

// The first word of the rule's name in the split log.
std::string RuleWord(TSplitRule Rule) {
  const std::string text = SplitRuleText(Rule);
  return text.substr(0, text.find(' '));
}

// The controller's side as a trace: (S rule new|old back) a split, (W n)
// buffer n written from the ring, (T) the row's texts, (E) the end.
class TTraceActions final : public TSplitActions {
public:
  TTraceActions(TTrackSplitter& Sp, const TSplitSettings& S) : FSp(Sp), FS(S) {}
  std::string Trace;
  bool FailSplit = false;
  bool SameSize = false;

  bool SplitTrack(bool CurrentToNew, TSplitRule Rule, int64_t BackFrames) override {
    Trace += std::string("(S ") + RuleWord(Rule) + (CurrentToNew ? " new " : " old ") +
             std::to_string(BackFrames) + ")";
    if (FailSplit) {
      return false;
    }
    FSp.TrackBegins(!FS.AutoStart);
    return true;
  }
  bool WriteHeld(uint8_t* Data, uint32_t Bytes) override {
    Trace += "(W" + std::to_string(Tag(Data, Bytes)) + ")";
    return true;
  }
  void ShowTime(bool) override {}
  void GateSums(double, double, int) override {}
  void ShowMute(bool) override {}
  void FinishTrackTexts() override { Trace += "(T)"; }
  bool SameSizeAsBefore() override { return SameSize; }
  void EndRecording() override { Trace += "(E)"; }
  size_t LeadBuffers(int64_t Ms) const override {
    return TTrackSplitter::LeadBuffers(Ms, FS.BytesPerSecond, kBytes);
  }

  // The buffer's number, in its last frame (the level leaves the last three out).
  static int Tag(const uint8_t* Data, uint32_t Bytes) {
    int16_t v = 0;
    std::memcpy(&v, Data + Bytes - 4, 2);
    return v;
  }

private:
  TTrackSplitter& FSp;
  const TSplitSettings& FS;
};

// A loud (L) or silent buffer numbered Tag.
void Fill(uint8_t* Buf, char Kind, int Tag) {
  const int16_t v = Kind == 'L' ? 16000 : 0;
  for (uint32_t i = 0; i + 2 <= kBytes; i += 2) {
    std::memcpy(Buf + i, &v, 2);
  }
  const auto tag = static_cast<int16_t>(Tag);
  std::memcpy(Buf + kBytes - 4, &tag, 2);
}

// Noise Gate 100 over two buffers, a minimum length of 2 s.
TSplitSettings Settings() {
  TSplitSettings s;
  s.NoiseGate = 100;
  s.TimeGate = 2;
  s.MinSec = 2;
  s.BytesPerSecond = kBytes;
  return s;
}

// One buffer through the decision; Bytes: what is left of it to write.
bool Feed(TTrackSplitter& Sp, const TSplitSettings& S, TSplitActions& A, char Kind, int Tag,
          uint32_t& Bytes) {
  uint8_t buf[kBytes];
  Fill(buf, Kind, Tag);
  Sp.Measure(buf, Bytes, S.Format);
  return Sp.Decide(buf, Bytes, S, A);
}

struct TCase {
  const char* Name;
  // L a loud buffer (level about 812 on both sides), Q a silent one; between
  // them a: Auto Start checked, t: Auto Track unchecked, m: the minimum
  // length raised to 100 s.
  const char* Input;
  // Per buffer k (kept) or d (left out), after what the decision asked for;
  // x: a split failed and the decision stopped.
  const char* Expect;
  bool AutoStart = false;
  bool AutoTrack = false;
  TPausePlacement Placement = TPausePlacement::WhenFound;
  size_t Slots = 16;
  bool AllowMax = false;
  int64_t SizeLimit = std::numeric_limits<int64_t>::max();
  bool SameSize = false;
  bool FailSplit = false;
};

std::string Decisions(const TCase& C) {
  TSplitSettings s = Settings();
  s.AutoStart = C.AutoStart;
  s.AutoTrack = C.AutoTrack;
  s.Placement = C.Placement;
  s.AllowMax = C.AllowMax;
  s.MaxMin = 1;
  s.SizeLimit = C.SizeLimit;
  TTrackSplitter sp;
  sp.Prepare(kBytes, C.Slots);
  sp.NewRecording();
  sp.BeginTrack(!s.AutoStart);
  sp.AwaitSound();
  TTraceActions act(sp, s);
  act.SameSize = C.SameSize;
  act.FailSplit = C.FailSplit;
  int n = 0;
  for (const char* p = C.Input; *p; ++p) {
    switch (*p) {
    case 'a':
      s.AutoStart = true;
      continue;
    case 't':
      s.AutoTrack = false;
      continue;
    case 'm':
      s.MinSec = 100;
      continue;
    default:
      break;
    }
    uint32_t bytes = kBytes;
    const bool done = Feed(sp, s, act, *p, ++n, bytes);
    act.Trace += !done ? "x" : (bytes > 0 ? "k" : "d");
    if (!done) {
      break;
    }
  }
  return act.Trace;
}

TEST(TrackSplitterStates, BuffersInDecisionsOut) {
  const std::string skipThenMax = "LLL" + std::string(58, 'Q');
  const std::string skipThenMaxOut = "kkkk" + std::string(56, 'd') + "(S maximum old 0)d";
  // The first buffer past the maximum length is the pause that ends the recording.
  const std::string endBeforeMax = std::string(59, 'L') + "QQ";
  const std::string endBeforeMaxOut = std::string(60, 'k') + "(T)(E)k";
  TCase cases[] = {
      {"Auto Start writes the quiet buffer before the first sound ahead of it", "QQLQ", "dd(W2)kk",
       true},
      {"sound after skipped silence begins the next track with its onset", "LLLLQQQL",
       "kkkkkdd(S sound new 16)(W7)k", true},
      {"a failed split stops the decision before anything is written", "LLLLQQQL",
       "kkkkkdd(S sound new 16)x", true, false, TPausePlacement::WhenFound, 16, false,
       std::numeric_limits<int64_t>::max(), false, true},
      {"a minimum length raised while skipping ends the skip even in silence", "LLLLQQmQ",
       "kkkkkd(S sound new 16)(W6)k", true},
      {"left-out silence counts towards Allow Max's length", skipThenMax.c_str(),
       skipThenMaxOut.c_str(), true, false, TPausePlacement::WhenFound, 16, true},
      {"Auto Track splits where the pause is found", "LLLQQL", "kkkk(T)(S silence old 0)kk", false,
       true},
      {"equal sizes end the recording and Allow Max splits no more", endBeforeMax.c_str(),
       endBeforeMaxOut.c_str(), false, true, TPausePlacement::WhenFound, 16, true,
       std::numeric_limits<int64_t>::max(), true},
      {"a held pause is cut just before the next sound", "LLLQQQQL",
       "kkkk(T)kdd(W6)(S silence new 16)(W7)k", false, true, TPausePlacement::BeforeSound},
      {"a pause longer than the ring goes to the track before, oldest first", "LLLQQQQQQL",
       "kkkk(T)kdd(W6)d(W7)d(W8)(S silence new 16)(W9)k", false, true, TPausePlacement::BeforeSound,
       2},
      {"Auto Track unchecked while a pause is held: it all goes to the track", "LLLQQQQtQ",
       "kkkk(T)kdd(W6)(W7)k", false, true, TPausePlacement::BeforeSound},
      {"Auto Start checked in silence mid-track: the onset still ends the old track", "LLLQaQQL",
       "kkkkdd(W6)(S sound new 0)k"},
      {"the buffer that would pass the size limit begins the next file", "LLLL",
       "kkk(S size new 0)k", false, false, TPausePlacement::WhenFound, 16, false, 3 * kBytes},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Decisions(c), c.Expect) << c.Name;
  }
}

// Buffers over a noise floor: each a steady magnitude of Times the floor's
// (level 26 at 1), after Settings() with the gates the noise-floor
// measurement proposes for it (twice the floor's sum over four buffers: loud
// from 1.5 times the floor on) and a minimum length of 2 s.
struct TFloorCase {
  const char* Name;
  const char* Levels; // multiples of the floor, one per buffer
  const char* Expect; // as in TCase
  bool AutoStart = false;
  TPausePlacement Placement = TPausePlacement::WhenFound;
  int64_t LeadMs = 0;
};

std::string FloorDecisions(const TFloorCase& C) {
  constexpr int16_t kFloor = 512; // level 13 x 512 / 256 = 26
  TSplitSettings s = Settings();
  s.TimeGate = 4;
  s.NoiseGate = 2 * 4 * 26;
  s.AutoStart = C.AutoStart;
  s.AutoTrack = !C.AutoStart;
  s.Placement = C.Placement;
  s.LeadInMs = C.AutoStart ? C.LeadMs : 0;
  s.PauseLeadInMs = C.AutoStart ? 0 : C.LeadMs;
  TTrackSplitter sp;
  sp.Prepare(kBytes, 16);
  sp.NewRecording();
  sp.BeginTrack(!s.AutoStart);
  sp.AwaitSound();
  TTraceActions act(sp, s);
  std::istringstream in(C.Levels);
  double times = 0;
  int n = 0;
  while (in >> times) {
    uint8_t buf[kBytes];
    const auto v = static_cast<int16_t>(times * kFloor);
    for (uint32_t i = 0; i + 2 <= kBytes; i += 2) {
      std::memcpy(buf + i, &v, 2);
    }
    const auto tag = static_cast<int16_t>(++n);
    std::memcpy(buf + kBytes - 4, &tag, 2);
    uint32_t bytes = kBytes;
    sp.Measure(buf, bytes, s.Format);
    const bool done = sp.Decide(buf, bytes, s, act);
    act.Trace += !done ? "x" : (bytes > 0 ? "k" : "d");
  }
  return act.Trace;
}

TEST(TrackSplitterStates, OnsetsAndPausesOverANoiseFloor) {
  const TFloorCase cases[] = {
      // The gate opens with buffer 13; of the three before it the first is
      // loud but not yet clear of the floor: the sound begins in buffer 11,
      // the track one buffer before it.
      {"a fade-in begins where it stands out of the floor", "1 1 1 1 1 1 1 1 1 1.6 2 3 5 8",
       "dddddddddddd(W10)(W11)(W12)kk", true},
      {"a lead-in counts from there", "1 1 1 1 1 1 1 1 1 1.6 2 3 5 8",
       "dddddddddddd(W8)(W9)(W10)(W11)(W12)kk", true, TPausePlacement::WhenFound, 3000},
      {"over digital silence the first loud buffer begins it", "0 0 0 0 0 0 1.6 2 3 5 8",
       "ddddddddd(W6)(W7)(W8)(W9)kk", true},
      // The pause found with buffer 8; the sound stands out in buffer 16.
      {"a held pause is cut a lead-in before the fade-in stands out",
       "30 30 30 30 1 1 1 1 1 1 1 1 1 1 1.6 2 3 5 8",
       "kkkkkkk(T)kddddddddd(W9)(W10)(W11)(W12)(W13)(S silence new 64)(W14)(W15)(W16)(W17)kk",
       false, TPausePlacement::BeforeSound, 2000},
      // A fade-out that sinks to the floor for three buffers (fewer than the
      // time gate) before a last soft note: the gate's sum hears silence
      // with buffer 9, the note opens it again with buffer 10. The pause
      // after the note is quiet for five buffers.
      {"the default rule cuts where the gate heard the pause",
       "30 30 30 30 30 2.5 1 1 1 6 6 4 1 1 1 1 1 30 30",
       "kkkkkkkk(T)(S silence old 0)kkkkkk(T)(S silence old 0)kkkkk"},
      {"held, the quiet was too short for a pause: no cut",
       "30 30 30 30 30 2.5 1 1 1 6 6 4 1 1 1 1 1 30 30",
       "kkkkkkkk(T)kkkkkk(T)kdd(W16)(S silence new 16)(W17)kk", false,
       TPausePlacement::BeforeSound},
      {"skipped, it goes back into the track: no cut",
       "30 30 30 30 30 2.5 1 1 1 6 6 4 1 1 1 1 1 30 30",
       "kkkkkkkkd(W9)kkkkkddd(S sound new 16)(W17)kk", true},
  };
  for (const TFloorCase& c : cases) {
    EXPECT_EQ(FloorDecisions(c), c.Expect) << c.Name;
  }
}

TEST(TrackSplitterStates, TheStateFollowsTheTrack) {
  TSplitSettings s = Settings();
  s.AutoStart = true;
  TTrackSplitter sp;
  sp.Prepare(kBytes, 16);
  EXPECT_EQ(sp.State(), TSplitState::Idle);
  sp.BeginTrack(false);
  sp.AwaitSound();
  TTraceActions act(sp, s);
  const struct {
    char Buffer;
    TSplitState After;
    bool LeavesOut;
  } steps[] = {
      {'Q', TSplitState::WaitingForSound, true}, {'L', TSplitState::Recording, false},
      {'L', TSplitState::Recording, false},      {'L', TSplitState::Recording, false},
      {'Q', TSplitState::Recording, false},      {'Q', TSplitState::SkippingSilence, true},
      {'L', TSplitState::Recording, false},
  };
  for (const auto& step : steps) {
    uint32_t bytes = kBytes;
    ASSERT_TRUE(Feed(sp, s, act, step.Buffer, 0, bytes));
    EXPECT_EQ(sp.State(), step.After) << act.Trace;
    EXPECT_EQ(sp.LeavesOut(), step.LeavesOut) << act.Trace;
  }
  sp.End();
  EXPECT_EQ(sp.State(), TSplitState::Idle);
}

} // namespace
} // namespace brimla::recorder
