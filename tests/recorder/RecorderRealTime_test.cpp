// The recorder as a desktop user meets it: ALSA's default device routed to a
// private sound server, sources played into it in real time. What shows only
// here: the time a server takes to open a stream, its device list, and what
// happens when it goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "RecorderTestSupport.h"
#include "platform/WaveDriver.h"
#include "support/SoundServer.h"

using namespace brimla;
using namespace brimla::test;
using recorder::kMainKey;
using recorder::TFormAudioRecorderMain;
using Clock = std::chrono::steady_clock;

namespace {

class RecorderRealTime : public SoundServerTest {
protected:
  // Runs the main thread's work for Ms milliseconds.
  static void Pump(int Ms) {
    platform::MainThread::WaitUntil([] { return false; }, std::chrono::milliseconds(Ms));
  }
};

TEST_F(RecorderRealTime, RecordStopCyclesKeepEverythingFromTheCommandOn) {
  Env.Installed();
  TFormAudioRecorderMain c; // a first start: no device stored
  c.FormCreate();
  ASSERT_EQ(c.WaveIn.GetDeviceID(), recorder::kDefaultDevice);
  ASSERT_EQ(c.WaveRecorder.GetDeviceID(), recorder::kDefaultDevice);
  ASSERT_EQ(c.InputMessage, "");

  const std::string source = NoisePattern(9 * kSecond, 3);
  Server.Play(source);
  // As a user does: Record once the meters move (the player and a new
  // stream of the server take a second or more to start).
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return c.Levels.Read().Peak[0] > 0.2f; },
                                              std::chrono::seconds(5)));
  std::vector<TTimedTake> cycles;
  for (int i = 0; i < 6; ++i) {
    TTimedTake t;
    t.Record = Clock::now();
    c.sbRecordClick();
    Pump(500 + 70 * i);
    t.Stop = Clock::now();
    c.sbStopClick();
    cycles.push_back(t);
    Pump(300);
  }
  Server.WaitPlayed();
  ASSERT_EQ(c.Tracks.size(), cycles.size());
  EXPECT_EQ(c.Overruns(), 0u);
  EXPECT_TRUE(Env.Boxes.empty());

  // Give or take a buffer (the device's period and this thread's scheduling).
  for (size_t i = 0; i < c.Tracks.size(); ++i) {
    cycles[i].Data = ReadWav(c.Tracks[i].FilePath).Data;
  }
  ExpectTakesFollowCommands(source, cycles, kBuf + 0.03 * kSecond);
}

// Auto Start on what a user plays: three pieces with sharp onsets after
// digital silence, at whatever place of the device's buffers they fall.
TEST_F(RecorderRealTime, AutoStartKeepsEveryOnsetAndTheLeadInOfWhatIsPlayed) {
  Env.Installed();
  for (int leadIn : {0, 1}) {
    SCOPED_TRACE(leadIn);
    TFormAudioRecorderMain c;
    c.FormCreate();
    c.SetOutputFolder(Env.Dir.File("lead-in " + std::to_string(leadIn)));
    c.SetNoiseGate(132);
    c.SetWhideGate(8);
    c.SetMinSec(1);
    c.Options.LeadInSec = leadIn;
    c.SetAutoStart(true);
    // Pauses longer than the lead-in, the time gate and a buffer together.
    TSource s;
    s.Gap(1.6)
        .Add(TOnset::Noise, 1.0)
        .Gap(1.6)
        .Add(TOnset::Noise, 1.2)
        .Gap(1.7)
        .Add(TOnset::Noise, 1.0)
        .Gap(1.2);
    c.sbRecordClick();
    ASSERT_TRUE(c.FRecording);
    Server.Play(s.Bytes);
    ASSERT_TRUE(
        platform::MainThread::WaitUntil([&] { return Server.Played(); }, std::chrono::seconds(30)));
    c.sbStopClick();
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] { return c.WaveRecorder.State() == audio::wisClose; }, std::chrono::seconds(10)));
    EXPECT_EQ(c.Overruns(), 0u);
    EXPECT_TRUE(Env.Boxes.empty());
    std::vector<std::string> tracks;
    for (const auto& r : c.Tracks) {
      TWavOnDisk w = ReadWav(r.FilePath);
      EXPECT_TRUE(w.Consistent()) << r.FilePath;
      tracks.push_back(w.Data);
    }
    ASSERT_EQ(tracks.size(), s.Begin.size());
    const std::vector<size_t> at = PlaceTracks(s.Bytes, tracks);
    SCOPED_TRACE(TrackPlaces(at, tracks));
    ExpectAutoStartTracks(s, tracks, at, leadIn);
  }
}

TEST_F(RecorderRealTime, TheDeviceListShowsTheServersSourcesAndAStaleNumberFallsBack) {
  platform::TWaveInDriver d = platform::AlsaWaveInDriver();
  std::vector<std::string> names;
  for (uint32_t i = 0; i < d.GetNumDevs(); ++i) {
    platform::WAVEINCAPS caps;
    ASSERT_EQ(d.GetDevCaps(static_cast<int32_t>(i), &caps), platform::MMSYSERR_NOERROR);
    names.emplace_back(caps.szPname);
  }
  platform::WAVEINCAPS def;
  ASSERT_EQ(d.GetDevCaps(-1, &def), platform::MMSYSERR_NOERROR);
  EXPECT_STREQ(def.szPname, "Default device");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], std::string("Monitor of ") + TSoundServer::kSinkDescription);
  for (const auto& n : names) {
    EXPECT_EQ(n.find("Rate Converter"), std::string::npos) << n;
    EXPECT_EQ(n.find("upmix"), std::string::npos) << n;
  }

  // A stored number the list no longer has: the default device, which records.
  Env.Installed();
  Env.Reg().WriteInteger(kMainKey, "Input", 250);
  Env.Reg().WriteInteger(kMainKey, "Output", 250);
  TFormAudioRecorderMain c;
  c.FormCreate();
  EXPECT_EQ(c.WaveIn.GetDeviceID(), recorder::kDefaultDevice);
  EXPECT_EQ(c.WaveRecorder.GetDeviceID(), recorder::kDefaultDevice);
  EXPECT_EQ(c.WavePlayer.GetDeviceID(), recorder::kDefaultDevice);
  const std::string source = NoisePattern(3 * kSecond, 5);
  Server.Play(source);
  Pump(300);
  c.sbRecordClick();
  Pump(1000);
  c.sbStopClick();
  Server.WaitPlayed();
  ASSERT_EQ(c.Tracks.size(), 1u);
  const std::string data = ReadWav(c.Tracks[0].FilePath).Data;
  EXPECT_GT(data.size(), kSecond * 8 / 10);
  EXPECT_NE(FindFrames(source, data), std::string::npos);
}

TEST_F(RecorderRealTime, TheMetersComeBackAfterTheServerRestarts) {
  Env.Installed();
  TFormAudioRecorderMain c;
  std::vector<std::pair<Clock::time_point, int>> retries;
  c.OnRetryLater = [&](int Ms) {
    retries.emplace_back(Clock::now() + std::chrono::milliseconds(Ms), Ms);
  };
  c.FormCreate();
  ASSERT_EQ(c.InputMessage, "");
  // The window's timer: retries run when due.
  // Done is asked once a round (reading the levels takes them).
  auto runFor = [&](int Ms, const std::function<bool()>& Done) {
    const auto end = Clock::now() + std::chrono::milliseconds(Ms);
    bool done = false;
    while (Clock::now() < end && !(done = Done())) {
      Pump(50);
      for (size_t i = 0; i < retries.size(); ++i) {
        if (retries[i].second > 0 && Clock::now() >= retries[i].first) {
          retries[i].second = -retries[i].second; // done
          c.RetryLiveInput();
        }
      }
    }
    return done;
  };

  Server.Stop(true);
  ASSERT_TRUE(runFor(5000, [&] { return !c.InputMessage.empty(); }));
  EXPECT_EQ(c.InputMessage.rfind("No input: ", 0), 0u) << c.InputMessage;
  runFor(1500, [] { return false; }); // retries meanwhile fail and wait longer
  ASSERT_GE(retries.size(), 2u);
  EXPECT_GT(-retries[1].second, -retries[0].second);

  ASSERT_TRUE(Server.Start());
  ASSERT_TRUE(runFor(12000, [&] { return c.InputMessage.empty(); })) << c.InputMessage;
  c.Levels.Read();
  Server.Play(NoisePattern(2 * kSecond, 8));
  EXPECT_TRUE(runFor(5000, [&] { return c.Levels.Read().Peak[0] > 0.2f; }))
      << c.InputMessage << ReadFileBytes(Server.Folder() + "/player.log");
  Server.WaitPlayed();
}

TEST_F(RecorderRealTime, AServerThatDiesWhileRecordingLeavesAValidTrack) {
  Env.Installed();
  TFormAudioRecorderMain c;
  c.FormCreate();
  const std::string source = NoisePattern(4 * kSecond, 11);
  Server.Play(source);
  Pump(300);
  c.sbRecordClick();
  Pump(1200);
  Server.Stop(true);
  EXPECT_TRUE(
      platform::MainThread::WaitUntil([&] { return !c.FRecording; }, std::chrono::seconds(10)));
  EXPECT_EQ(c.WaveRecorder.State(), audio::wisClose);
  ASSERT_EQ(c.Tracks.size(), 1u);
  TWavOnDisk w = ReadWav(c.Tracks[0].FilePath);
  EXPECT_TRUE(w.Consistent());
  EXPECT_GT(w.Data.size(), kSecond / 2);
  EXPECT_NE(FindFrames(source, w.Data), std::string::npos);
  ASSERT_EQ(Env.Boxes.size(), 1u);
  EXPECT_NE(Env.Boxes[0].find("The recording stopped"), std::string::npos) << Env.Boxes[0];
}

} // namespace
