// Where tracks begin: Auto Start keeps the onset of every sound and the
// lead-in before it; Auto Track cuts a pause where the option says. Pieces
// start part-way into buffers, softly or as a fade, after digital silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "RecorderTestSupport.h"
#include "recorder/TrackSplitter.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;

namespace {

// Where Part lies in S at a buffer boundary at or after From (npos if nowhere).
size_t FindAtBuffer(const std::string& S, const std::string& Part, size_t From) {
  for (size_t at = (From + kBuf - 1) / kBuf * kBuf; at + Part.size() <= S.size(); at += kBuf) {
    if (std::memcmp(S.data() + at, Part.data(), Part.size()) == 0) {
      return at;
    }
  }
  return std::string::npos;
}

class RecorderTrackStart : public ::testing::Test {
protected:
  // Records the whole source, then Stop; the files of the track rows.
  static std::vector<std::string> Record(RecorderRig& Rig, TSource& S) {
    const size_t buffers = S.Buffers();
    Rig.In.SetSamples(S.Bytes, false);
    Rig.Ctl.sbRecordClick();
    EXPECT_TRUE(Rig.Ctl.FRecording);
    for (size_t i = 0; i < buffers && Rig.Ctl.WaveRecorder.State() != audio::wisClose; ++i) {
      Rig.Tick();
    }
    Rig.Ctl.sbStopClick();
    platform::MainThread::ProcessMessages();
    EXPECT_EQ(Rig.Ctl.WaveRecorder.State(), audio::wisClose);
    return Rig.TrackData();
  }
  static void Gates(RecorderRig& Rig) {
    Rig.Ctl.SetNoiseGate(132);
    Rig.Ctl.SetWhideGate(8);
    Rig.Ctl.SetMinSec(2);
  }
};

TEST_F(RecorderTrackStart, AutoStartKeepsEveryOnsetAndTheLeadIn) {
  struct Case {
    const char* Name;
    int LeadInSec;
  } cases[] = {{"no lead-in", 0}, {"one second", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    RecorderRig rig(env);
    Gates(rig);
    rig.Ctl.Options.LeadInSec = c.LeadInSec;
    rig.Ctl.SetAutoStart(true);
    rig.Ctl.SetMinSec(1);
    // Pieces begin 0.9, 0.5 and 0.1 of a buffer into their buffers, after
    // pauses longer than the longest lead-in.
    TSource s;
    s.Gap(1.5 + 0.9 * kBuf / kSecond)
        .Add(TOnset::Step, 1.5)
        .Gap(1.5 + 0.6 * kBuf / kSecond)
        .Add(TOnset::Soft, 1.5)
        .Gap(1.6)
        .Add(TOnset::Fade, 1.5)
        .Gap(1.5)
        .Add(TOnset::Step, 1.5)
        .Gap(0.5);
    auto tracks = Record(rig, s);
    ASSERT_EQ(tracks.size(), s.Begin.size());
    // Each track is the source from a buffer boundary on.
    std::vector<size_t> offsets;
    size_t from = 0;
    for (const auto& t : tracks) {
      offsets.push_back(FindAtBuffer(s.Bytes, t, from));
      ASSERT_NE(offsets.back(), std::string::npos);
      from = offsets.back() + t.size();
    }
    ExpectAutoStartTracks(s, tracks, offsets, c.LeadInSec);
  }
}

TEST_F(RecorderTrackStart, AutoTrackCutsThePauseWhereTheOptionSays) {
  struct Case {
    const char* Name;
    TPausePlacement Placement;
    int LeadMs;
  } cases[] = {
      {"when found", TPausePlacement::WhenFound, 0},
      {"in the middle", TPausePlacement::Middle, 0},
      {"in the middle, lead-in longer than half", TPausePlacement::Middle, 1000},
      {"before the sound", TPausePlacement::BeforeSound, 0},
      {"before the sound, 500 ms lead-in", TPausePlacement::BeforeSound, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    RecorderRig rig(env);
    Gates(rig);
    rig.Ctl.Options.SplitPauses = static_cast<int>(c.Placement);
    rig.Ctl.Options.PauseLeadInMs = c.LeadMs;
    rig.Ctl.SetAutoTrack(true);
    TSource s;
    // Pauses shorter than the minimum length: one split each.
    s.Add(TOnset::Step, 2.5)
        .Gap(1.5 + 0.3 * kBuf / kSecond)
        .Add(TOnset::Soft, 3)
        .Gap(1.5)
        .Add(TOnset::Fade, 3)
        .Gap(0.15); // shorter than the gate: Stop ends the last track
    auto tracks = Record(rig, s);
    ASSERT_EQ(tracks.size(), 3u);
    // Nothing is dropped: end to end the tracks are the input.
    const std::string all = Joined(tracks);
    EXPECT_EQ(all.size(), s.Bytes.size());
    EXPECT_TRUE(all == s.Bytes);
    size_t at = 0;
    for (size_t i = 1; i < tracks.size(); ++i) {
      SCOPED_TRACE(i);
      at += tracks[i - 1].size();
      const double pauseStart = static_cast<double>(s.End[i - 1]);
      const double sound = static_cast<double>(s.Onset[i]);
      const double slack = s.Slack[i];
      EXPECT_LT(at, s.Onset[i]);
      EXPECT_GT(at, s.End[i - 1]);
      switch (c.Placement) {
      case TPausePlacement::WhenFound:
        // The time gate's span (eight buffers) after the last sound, or so.
        EXPECT_LE(at, pauseStart + 10 * kBuf);
        break;
      case TPausePlacement::Middle: {
        const double middle = std::min((pauseStart + sound) / 2, sound - c.LeadMs * 176.4);
        EXPECT_NEAR(static_cast<double>(at), middle, 2.0 * kBuf + slack);
        break;
      }
      case TPausePlacement::BeforeSound:
        EXPECT_LE(static_cast<double>(at), sound - c.LeadMs * 176.4 + 1.5 * kBuf);
        EXPECT_GE(static_cast<double>(at), sound - c.LeadMs * 176.4 - 2.0 * kBuf - slack);
        break;
      }
    }
  }
}

TEST_F(RecorderTrackStart, AQuietPassageSplitsOnlyWhenLongerThanTheTimeGate) {
  for (int placement = 0; placement < 3; ++placement) {
    SCOPED_TRACE(placement);
    RecorderEnv env;
    RecorderRig rig(env);
    Gates(rig);
    rig.Ctl.Options.SplitPauses = placement;
    rig.Ctl.Options.PauseLeadInMs = 200;
    rig.Ctl.SetAutoTrack(true);
    // A quiet passage shorter than the time gate (269 ms), then one longer.
    TSource s;
    s.Add(TOnset::Step, 2.5)
        .Add(TOnset::Quiet, 0.15)
        .Add(TOnset::Step, 2.5)
        .Add(TOnset::Quiet, 1.0)
        .Add(TOnset::Step, 2)
        .Gap(0.15);
    auto tracks = Record(rig, s);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(Joined(tracks) == s.Bytes);
    // The cut lies in the long passage.
    EXPECT_GT(tracks[0].size(), s.Begin[3]);
    EXPECT_LT(tracks[0].size(), s.End[3]);
  }
}

TEST_F(RecorderTrackStart, AHeldPauseEndsInTheTrackBeforeOnStopAndPastAMinute) {
  struct Case {
    const char* Name;
    double Pause;
    size_t Tracks;
  } cases[] = {
      // Stop while the pause is held: all of it stays with the last track.
      {"stop in the pause", 0, 1},
      // Past the held minute the oldest part goes to the earlier track.
      {"a pause of 70 s", 70, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    RecorderRig rig(env);
    Gates(rig);
    rig.Ctl.Options.SplitPauses = static_cast<int>(TPausePlacement::BeforeSound);
    rig.Ctl.Options.PauseLeadInMs = 300;
    rig.Ctl.SetAutoTrack(true);
    TSource s;
    s.Add(TOnset::Step, 2.5).Gap(3);
    if (c.Pause > 0) {
      s.Gap(c.Pause - 3).Add(TOnset::Step, 2.5).Gap(0.2);
    }
    auto tracks = Record(rig, s);
    ASSERT_EQ(tracks.size(), c.Tracks);
    EXPECT_TRUE(Joined(tracks) == s.Bytes);
    if (c.Tracks == 2) {
      EXPECT_NEAR(static_cast<double>(tracks[0].size()), s.Onset[1] - 300 * 176.4, 2.0 * kBuf);
    }
  }
}

TEST_F(RecorderTrackStart, TheSplitLogSaysWhyAndMarksATrailingSilentTrack) {
  struct Case {
    const char* Name;
    bool AutoStart;
    std::vector<std::string> Rules; // in order
    bool SilentLast;
  } cases[] = {
      // A pause, then a trailing silence longer than the time gate: the last
      // track holds only silence.
      {"Auto Track",
       false,
       {"silence after the minimum length", "silence after the minimum length", "Stop"},
       true},
      {"Auto Start", true, {"sound after skipped silence", "Stop"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    RecorderRig rig(env);
    Gates(rig);
    rig.Ctl.SetAutoStart(c.AutoStart);
    rig.Ctl.SetAutoTrack(!c.AutoStart);
    TSource s;
    s.Add(TOnset::Step, 2.5).Gap(1.5).Add(TOnset::Step, 2.5).Gap(1);
    auto tracks = Record(rig, s);
    ASSERT_EQ(tracks.size(), c.Rules.size());
    const std::string log = ReadFileBytes(rig.Ctl.SplitLogPath());
    EXPECT_EQ(rig.Ctl.SplitLogPath(), env.Dir.File("brimlaaudiorecorder.splits.log"));
    size_t at = log.find(c.AutoStart ? "Auto Start, Noise Gate 132" : "Auto Track, Noise Gate 132");
    EXPECT_NE(at, std::string::npos) << log;
    for (size_t i = 0; i < c.Rules.size(); ++i) {
      SCOPED_TRACE(c.Rules[i]);
      // "h:mm:ss.mmm  frame F  TrackNNN.wav -> TrackMMM.wav  rule  gate sums ..."
      const std::string ended = rig.Ctl.Tracks[i].Name;
      const std::string began = i + 1 < tracks.size() ? rig.Ctl.Tracks[i + 1].Name : "-";
      at = log.find(ended + " -> " + began + "  " + c.Rules[i] + "  gate sums L ", at);
      ASSERT_NE(at, std::string::npos) << log;
    }
    // The Stop line ends the track with its longest pause and lowest sums.
    EXPECT_NE(log.find("longest pause", at), std::string::npos) << log;
    EXPECT_EQ(rig.Ctl.Tracks.back().Silent, c.SilentLast);
    EXPECT_EQ(log.find("holds only silence") != std::string::npos, c.SilentLast) << log;
    for (size_t i = 0; i + 1 < rig.Ctl.Tracks.size(); ++i) {
      EXPECT_FALSE(rig.Ctl.Tracks[i].Silent);
    }
  }
}

TEST(TrackSplitter, OnsetCountFollowsTheLoudBuffersInTheGatesSpan) {
  struct Case {
    const char* Name;
    std::vector<bool> Held; // oldest first, then the firing buffer
    bool Firing;
    int N;
    size_t Lead;
    size_t Expect;
  } cases[] = {
      {"firing buffer is the first loud one", {false, false, false}, true, 8, 0, 1},
      {"soft start three buffers back", {false, false, true, true, true}, true, 8, 0, 4},
      {"loud before the gate's span counts not", {true, false, false, false}, true, 3, 0, 1},
      {"lead-in reaches further back", {false, false, false, false, false}, true, 8, 3, 3},
      {"never more than held", {false}, true, 8, 5, 1},
      {"nothing held", {}, true, 8, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTrackSplitter sp;
    sp.Prepare(16, 8);
    uint8_t buf[16] = {};
    for (bool loud : c.Held) {
      sp.Note(loud);
      sp.Push(buf, sizeof buf);
    }
    sp.Note(c.Firing);
    EXPECT_EQ(sp.OnsetCount(c.N, c.Lead), c.Expect);
  }
}

TEST(TrackSplitter, TheRingKeepsOrderAndWrapsWithoutLosingBytes) {
  TTrackSplitter sp;
  sp.Prepare(4, 3);
  for (uint8_t i = 1; i <= 5; ++i) {
    if (sp.Full()) {
      sp.PopFront();
    }
    const uint8_t b[4] = {i, i, i, i};
    sp.Note(false);
    sp.Push(b, i == 5 ? 2 : 4);
  }
  ASSERT_EQ(sp.Count(), 3u);
  EXPECT_EQ(sp.At(0).Data[0], 3);
  EXPECT_EQ(sp.At(2).Data[1], 5);
  EXPECT_EQ(sp.At(2).Bytes, 2u);
  sp.PopFront(2);
  EXPECT_EQ(sp.At(0).Data[0], 5);
}

} // namespace

// A lead-in is whole buffers, never longer than the time set and short of it
// by less than one buffer: the sound begins inside the first buffer that
// holds it, so the track then starts within a buffer of the set time before
// the sound, whichever way it falls.
TEST(TrackSplitter, ALeadInIsTheWholeBuffersThatFitTheTimeSet) {
  struct TCase {
    int64_t Ms;
    int32_t BytesPerSecond, BufferBytes;
    size_t Buffers;
  } cases[] = {
      {0, 176400, 8096, 0},    {45, 176400, 8096, 0},    {46, 176400, 8096, 1},
      {500, 176400, 8096, 10}, {1000, 176400, 8096, 21}, {30000, 176400, 8096, 653},
      {1000, 88200, 8096, 10}, {1000, 176400, 4096, 43}, {250, 8000, 1000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Ms) + " ms, " + std::to_string(c.BufferBytes) + " bytes");
    const size_t n = TTrackSplitter::LeadBuffers(c.Ms, c.BytesPerSecond, c.BufferBytes);
    EXPECT_EQ(n, c.Buffers);
    const double bufferMs = 1000.0 * c.BufferBytes / c.BytesPerSecond;
    EXPECT_LE(n * bufferMs, c.Ms + 1e-9);
    EXPECT_GT((n + 1) * bufferMs, static_cast<double>(c.Ms));
  }
}
