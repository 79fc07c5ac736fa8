// The status scripts watch: the snapshot's state, track and levels as a
// recording goes, which properties changed, the rate of announcements, and
// the figures' texts.
#include <gtest/gtest.h>

#include "RecorderTestSupport.h"
#include "recorder/RecorderStatus.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;

namespace {

TEST(RecorderStatusTexts, LevelsDurationsAndDiskSeconds) {
  EXPECT_EQ(LevelDbfs(2048), 0);
  EXPECT_EQ(LevelDbfs(1024), -6.0);
  EXPECT_EQ(LevelDbfs(0), kSilenceDbfs);
  EXPECT_EQ(LevelDbfs(1e-9), kSilenceDbfs);
  EXPECT_EQ(DurationText(0), "0:00:00");
  EXPECT_EQ(DurationText(599), "0:09:59");
  EXPECT_EQ(DurationText(100 * 3600 + 61), "100:01:01");
  EXPECT_EQ(DurationText(-1), "?");
  EXPECT_EQ(DiskSeconds(176400 * 10 + 5, 176400), 10);
  EXPECT_EQ(DiskSeconds(-1, 176400), -1);
  EXPECT_EQ(DiskSeconds(100, 0), -1);
}

TEST(RecorderStatusTexts, ChangedPropertiesAndTheirRate) {
  TRecorderStatus a, b;
  EXPECT_TRUE(ChangedProperties(a, b).empty());
  b.Position = 5;
  b.DiskSecondsLeft = 3;
  b.OutputFolder = "/x";
  EXPECT_EQ(ChangedProperties(a, b),
            (std::vector<std::string>{"Position", "DiskSecondsLeft", "OutputFolder"}));
  EXPECT_EQ(StatusPropertyNames().size(), 9u);

  // Any change but the running figures: at most four times a second.
  const std::vector<std::string> state{"State", "Position"};
  TStatusThrottle t;
  const auto t0 = TStatusThrottle::TClock::now();
  auto at = [&](int Ms) { return t0 + std::chrono::milliseconds(Ms); };
  EXPECT_TRUE(t.Due(t0, state));
  EXPECT_FALSE(t.Due(at(249), state));
  EXPECT_TRUE(t.Due(at(250), state));
  EXPECT_FALSE(t.Due(at(400), state));
  EXPECT_TRUE(t.Due(at(600), state));
  // The position and the levels alone: once a second.
  const std::vector<std::string> running{"Position", "LevelLeft", "LevelRight"};
  EXPECT_FALSE(t.Due(at(850), running));
  EXPECT_FALSE(t.Due(at(1599), running));
  EXPECT_TRUE(t.Due(at(1600), running));
  EXPECT_TRUE(t.Due(at(1850), {"Overruns", "Position"}));
}

// Auto Start: waiting through the silence, recording with the sound; the
// track, position and levels only while recording.
TEST(RecorderStatusStates, WaitingRecordingIdle) {
  RecorderEnv env;
  RecorderRig rig(env);
  rig.Ctl.SetNoiseGate(132);
  rig.Ctl.SetWhideGate(8);
  rig.Ctl.SetMinSec(2);
  rig.Ctl.SetAutoStart(true);
  TRecorderStatus s = rig.Ctl.Status();
  EXPECT_EQ(s.State, TRecorderState::Idle);
  EXPECT_EQ(s.Track, "");
  EXPECT_EQ(s.OutputFolder, env.Dir.Path());
  std::vector<std::string> started;
  rig.Ctl.OnTrackStarted = [&](const std::string& N) { started.push_back(N); };
  rig.In.SetSamples(Silence(kBuf * 20) + Tone(kBuf * 30, 0.5), false);
  rig.Ctl.sbRecordClick();
  rig.Tick(10);
  s = rig.Ctl.Status();
  EXPECT_EQ(s.State, TRecorderState::Waiting);
  EXPECT_EQ(s.Track, "Track001.wav");
  EXPECT_EQ(s.TrackCount, 1u);
  EXPECT_EQ(s.LevelLeft, kSilenceDbfs);
  EXPECT_EQ(started, std::vector<std::string>{"Track001.wav"});
  rig.Tick(20);
  s = rig.Ctl.Status();
  EXPECT_EQ(s.State, TRecorderState::Recording);
  EXPECT_GT(s.Position, 0);
  // A sine at half scale: its mean magnitude is 2/pi of the peak, -7.9 dBFS;
  // the right side is at 0.8 of the left.
  EXPECT_NEAR(s.LevelLeft, 20 * std::log10(0.5 * 2 / M_PI), 0.15);
  EXPECT_NEAR(s.LevelRight, s.LevelLeft + 20 * std::log10(0.8), 0.15);
  rig.Ctl.sbStopClick();
  ASSERT_TRUE(rig.TickUntilClosed(20));
  s = rig.Ctl.Status();
  EXPECT_EQ(s.State, TRecorderState::Idle);
  EXPECT_EQ(s.Position, 0);
  EXPECT_EQ(s.TrackCount, 1u);
}

} // namespace
