// The recorder controller over real ALSA: a capture PCM of type "file"
// reading a raw script of tone and silence (faster than real time, over and
// over), with the stored input device, in each splitting mode. The user's
// Stop comes exactly at the end of the script.
#include <gtest/gtest.h>

#include "RecorderTestSupport.h"
#include "platform/WaveDriver.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;

namespace {

struct TPiece {
  bool Tone;
  double Seconds;
};

class RecorderAlsa : public ::testing::Test {
protected:
  // Writes the script (padded to whole buffers with its last piece) and an
  // ALSA configuration with a capture PCM over it.
  void Script(const std::vector<TPiece>& Pieces) {
    for (const auto& p : Pieces) {
      auto n = static_cast<uint32_t>(p.Seconds * kSecond) / 4 * 4;
      size_t at = Source.size();
      Source += p.Tone ? Tone(n, 0.5, 441.0, static_cast<uint32_t>(at / 4)) : Silence(n);
      (p.Tone ? Tones : Silences).push_back({at, at + n});
    }
    size_t pad = (kBuf - Source.size() % kBuf) % kBuf;
    Source += Pieces.back().Tone ? Tone(static_cast<uint32_t>(pad), 0.5, 441.0,
                                        static_cast<uint32_t>(Source.size() / 4))
                                 : Silence(static_cast<uint32_t>(pad));
    (Pieces.back().Tone ? Tones : Silences).back().second = Source.size();
    WriteFileBytes(Env.Dir.File("source.raw"), Source);
    WriteFileBytes(Env.Dir.File("asound.conf"),
                   "pcm.brimlarec {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                   "  infile \"" +
                       Env.Dir.File("source.raw") +
                       "\"\n  format \"raw\"\n  hint { show on\n description \"Brimla recorder "
                       "test\" }\n}\n");
  }

  // Records the script once through the controller; the rows' file data.
  std::vector<std::string> Record(const std::function<void(TFormAudioRecorderMain&)>& Setup) {
    ScopedEnv alsa("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + Env.Dir.File("asound.conf"));
    int32_t dev = -2;
    for (uint32_t i = 0; i < 64; ++i) {
      if (platform::AlsaWaveInPcmName(static_cast<int32_t>(i)) == "brimlarec") {
        dev = static_cast<int32_t>(i);
      }
    }
    EXPECT_GE(dev, 0);
    Env.Installed();
    Env.Reg().WriteInteger(kMainKey, "Input", dev); // the recorder takes the stored input
    TFormAudioRecorderMain c;
    c.FormCreate();
    EXPECT_EQ(c.WaveRecorder.GetDeviceID(), dev);
    c.SetNoiseGate(132);
    c.SetWhideGate(8);
    c.SetMinSec(2);
    Setup(c);
    auto handler = c.WaveRecorder.OnData;
    size_t captured = 0;
    c.WaveRecorder.OnData = [&](audio::TMMDSPComponent* S, audio::ChainHeader* H) {
      if (captured >= Source.size()) {
        H->dwBytesRecorded = 0; // in flight after the user's Stop
        return;
      }
      captured += H->dwBytesRecorded;
      handler(S, H);
      if (captured >= Source.size()) {
        c.sbStopClick();
      }
    };
    c.sbRecordClick();
    EXPECT_TRUE(platform::MainThread::WaitUntil(
        [&] { return captured >= Source.size() && c.WaveRecorder.State() == audio::wisClose; },
        std::chrono::seconds(120)));
    EXPECT_EQ(captured, Source.size());
    EXPECT_FALSE(c.FRecording);
    EXPECT_TRUE(c.WaveIn.State() & audio::wisRecord); // the meters again
    EXPECT_EQ(c.Overruns(), 0u);
    std::vector<std::string> out;
    for (const auto& r : c.Tracks) {
      TWavOnDisk w = ReadWav(r.FilePath);
      EXPECT_TRUE(w.Consistent()) << r.FilePath;
      out.push_back(w.Data);
      Files.push_back(r.FilePath);
    }
    EXPECT_TRUE(Env.Boxes.empty());
    return out;
  }

  bool InSilence(size_t Offset) const {
    for (auto [b, e] : Silences) {
      if (Offset >= b && Offset <= e) {
        return true;
      }
    }
    return false;
  }

  RecorderEnv Env;
  std::string Source;
  std::vector<std::pair<size_t, size_t>> Tones, Silences;
  std::vector<std::string> Files;
};

TEST_F(RecorderAlsa, AutoTrackGivesThreeTracksThatAreTheSource) {
  Script({{true, 3}, {false, 1.2}, {true, 4.5}, {false, 1.5}, {true, 2.5}});
  auto tracks = Record([](TFormAudioRecorderMain& C) { C.SetAutoTrack(true); });
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_TRUE(Joined(tracks) == Source);
  size_t at = 0;
  for (size_t i = 0; i + 1 < tracks.size(); ++i) {
    at += tracks[i].size();
    EXPECT_TRUE(InSilence(at)) << "split at " << at;
  }
}

TEST_F(RecorderAlsa, AutoStartGivesTheThreeSoundsWithoutTheSilences) {
  Script({{false, 1}, {true, 3}, {false, 2}, {true, 2.5}, {false, 1.5}, {true, 4}, {false, 1.5}});
  auto tracks = Record([](TFormAudioRecorderMain& C) { C.SetAutoStart(true); });
  ASSERT_EQ(tracks.size(), 3u);
  size_t from = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Each file is a stretch of the source that starts at a buffer, holds
    // the sound to its end and the gate's delay of silence after it. The
    // gate judges whole buffers, so the track begins with the buffer before
    // the one that opened it: the sound may begin part-way into that one.
    size_t off = Source.find(tracks[i], from);
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(off % kBuf, 0u);
    EXPECT_GE(off + 2 * kBuf, Tones[i].first + 1);
    EXPECT_LT(off, Tones[i].first + kBuf);
    EXPECT_GE(off + tracks[i].size(), Tones[i].second);
    EXPECT_LE(off + tracks[i].size(), Tones[i].second + 10 * kBuf);
    from = off + tracks[i].size();
  }
}

TEST_F(RecorderAlsa, AllowMaxOneMinuteCutsThreeMinutesIntoThree) {
  Script({{true, 180}});
  auto tracks = Record([](TFormAudioRecorderMain& C) {
    C.Options.MinMin = 1;
    C.Options.MaxSec = 59;
    C.ApplyOptionLimits();
    C.SetMaxMin(1);
    C.SetAllowMaxRec(true);
  });
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].size(), 1308u * kBuf);
  EXPECT_EQ(tracks[1].size(), 1308u * kBuf);
  EXPECT_TRUE(Joined(tracks) == Source);
  if (HaveProgram("soxi")) {
    uint64_t samples = 0;
    for (const auto& f : Files) {
      std::string out;
      ASSERT_EQ(RunShell("soxi -s '" + f + "'", &out), 0);
      samples += std::stoull(out);
      ASSERT_EQ(RunShell("soxi -r '" + f + "'", &out), 0);
      EXPECT_EQ(std::stoi(out), 44100);
    }
    EXPECT_EQ(samples, Source.size() / 4);
    std::string out;
    ASSERT_EQ(RunShell("soxi -D '" + Files[0] + "'", &out), 0);
    EXPECT_NEAR(std::stod(out), 1308.0 * 2024 / 44100, 1e-3); // just after the minute
  }
}

} // namespace
