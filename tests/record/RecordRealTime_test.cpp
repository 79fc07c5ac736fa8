// brimla-record on a private sound server, sources played into it in real
// time: earlier tracks survive a normal exit and a kill, and the program
// splits what it hears as the window's controller splits the same sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RecordTestSupport.h"
#include "recorder/RecorderTestSupport.h"
#include "support/SoundServer.h"

using namespace brimla;
using namespace brimla::test;
using namespace std::chrono_literals;
using recorder::TFormAudioRecorderMain;

namespace {

class RecordRealTime : public SoundServerTest {
protected:
  // The program on the server's default input.
  static std::vector<std::string> Args(const std::string& Folder, std::vector<std::string> More) {
    std::vector<std::string> a = {kRecordProgram,  "-o",        Folder,
                                  "--no-settings", "--no-dbus", "--json"};
    a.insert(a.end(), More.begin(), More.end());
    return a;
  }
  // Waits for the next track-started line; the track's name, "" on time-out.
  static std::string NextTrack(Child& P) {
    std::string name;
    P.WaitForLine(
        [&](const std::string& L) {
          name = IsEvent(L, "track-started") ? JsonText(L, "track") : "";
          return !name.empty();
        },
        20s);
    return name;
  }
  // The names of the tracks the run finished, in order.
  static std::vector<std::string> Finished(const Child& P) {
    std::vector<std::string> names;
    for (const std::string& l : P.Lines) {
      if (IsEvent(l, "track-finished")) {
        names.push_back(JsonText(l, "track"));
      }
    }
    return names;
  }
  // Every WAV file of a folder with its bytes.
  static std::map<std::string, std::string> WavFiles(const std::string& Folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
      if (e.path().extension() == ".wav") {
        files[e.path().filename().string()] = ReadFileBytes(e.path().string());
      }
    }
    return files;
  }
};

// Recordings of earlier runs, and files that were there before, are never
// written again: not after the program ended as asked, not after it was
// killed in the middle of a track. Each new track takes the next free name.
TEST_F(RecordRealTime, EarlierTracksStayAsTheyWereAfterAnExitAndAKill) {
  const std::string out = Env.Dir.File("out");
  std::filesystem::create_directories(out);
  for (const char* name : {"Track001.wav", "Track002.wav", "Track003.wav", "Track005.wav"}) {
    WriteFileBytes(out + "/" + name, std::string("an earlier recording: ") + name);
  }
  const std::string source = NoisePattern(25 * kSecond, 41);
  Server.Play(source); // goes on through every run; ended with the server

  // A run that records Tracks tracks of a fifth of a second or more each
  // (SIGHUP starts the next, SIGINT ends it); the names it took.
  const auto record = [&](size_t Tracks) {
    Child p(Args(out, {}));
    std::vector<std::string> started;
    for (size_t i = 0; i < Tracks; ++i) {
      started.push_back(NextTrack(p));
      const std::string file = out + "/" + started.back();
      EXPECT_TRUE(WaitForFile(
          [&] {
            std::error_code ec;
            return std::filesystem::file_size(file, ec) > kSecond / 5 && !ec;
          },
          20s))
          << p.Err;
      p.Signal(i + 1 < Tracks ? SIGHUP : SIGINT);
    }
    EXPECT_EQ(p.Wait(30s), 0) << p.Err;
    EXPECT_EQ(Finished(p), started);
    for (const std::string& name : started) {
      EXPECT_TRUE(ReadWav(out + "/" + name).Consistent()) << name;
    }
    return started;
  };
  // Nothing of Before changed, and the only files added are Added.
  const auto expectKept = [&](const std::map<std::string, std::string>& Before,
                              const std::vector<std::string>& Added) {
    std::map<std::string, std::string> now = WavFiles(out);
    for (const auto& [name, bytes] : Before) {
      ASSERT_TRUE(now.count(name)) << name << " is gone";
      EXPECT_TRUE(now[name] == bytes) << name << " changed";
      now.erase(name);
    }
    for (const std::string& name : Added) {
      EXPECT_TRUE(now.erase(name)) << name;
    }
    EXPECT_TRUE(now.empty()) << now.size() << " more files, the first " << now.begin()->first;
  };

  std::map<std::string, std::string> before = WavFiles(out);
  const std::vector<std::string> first = record(2);
  EXPECT_EQ(first, (std::vector<std::string>{"Track004.wav", "Track006.wav"}));
  expectKept(before, first);

  before = WavFiles(out);
  const std::vector<std::string> second = record(1);
  EXPECT_EQ(second, std::vector<std::string>{"Track007.wav"});
  expectKept(before, second);

  // Killed in the middle of a track.
  before = WavFiles(out);
  std::string killed;
  {
    Child p(Args(out, {}));
    killed = NextTrack(p);
    ASSERT_EQ(killed, "Track008.wav") << p.Err;
    // Between two updates of the header: once it names a second, and the
    // file holds half a second more.
    const std::string file = out + "/" + killed;
    ASSERT_TRUE(WaitForFile([&] { return ReadWav(file).DataSize >= kSecond; }, 20s)) << p.Err;
    const uint64_t named = ReadWav(file).DataSize;
    ASSERT_TRUE(WaitForFile(
        [&] {
          const TWavOnDisk w = ReadWav(file);
          return w.FileSize >= w.DataOffset + named + kSecond / 2;
        },
        20s))
        << p.Err;
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait(10s), 128 + SIGKILL);
  }
  expectKept(before, {killed});
  // As far as it got: the header never names bytes that are not there, and
  // what it names is the sound as played, up to at most the last second and
  // a buffer before the end of what the file holds; all of that is the sound
  // as played too.
  const TWavOnDisk w = ReadWav(out + "/" + killed);
  const std::string held = ReadFileBytes(out + "/" + killed).substr(w.DataOffset);
  EXPECT_TRUE(w.Riff && w.HaveFormat);
  EXPECT_EQ(w.Rate, 44100u);
  EXPECT_EQ(w.Channels, 2u);
  EXPECT_EQ(w.Bits, 16u);
  EXPECT_EQ(w.Data.size(), w.DataSize);
  EXPECT_LE(w.RiffSize + 8ull, w.FileSize);
  EXPECT_GE(w.RiffSize + 8ull, w.DataOffset + w.DataSize);
  EXPECT_GE(w.DataSize, kSecond);
  EXPECT_LT(w.FileSize - w.DataOffset - w.DataSize, kSecond + kBuf);
  EXPECT_NE(FindFrames(source, held.substr(0, held.size() / 4 * 4)), std::string::npos);
  if (HaveProgram("soxi")) {
    std::string samples;
    ASSERT_EQ(RunShell("soxi -s '" + out + "/" + killed + "' 2>/dev/null", &samples), 0);
    EXPECT_EQ(std::stoull(samples), w.DataSize / 4);
  }

  before = WavFiles(out);
  const std::vector<std::string> third = record(1);
  EXPECT_EQ(third, std::vector<std::string>{"Track009.wav"});
  expectKept(before, third);
}

// Auto Track and Auto Start from a real-time source with pauses: the
// program and the window's controller record the same sound at once, each
// at its own place of the device's buffers, so their tracks are compared by
// where they lie in the source: as many tracks, each split in the same pause,
// every track a piece of the source. (Equal bytes over the test driver are
// the session tests' part.)
TEST_F(RecordRealTime, ThePausesSplitAsTheWindowSplitsThem) {
  struct TCase {
    const char* Mode;
    bool AutoStart;
    int MinSec;
    TSource Source;
    std::vector<int> Pauses; // the pause each split falls in
  };
  TCase cases[2] = {{"--auto-track", false, 2, {}, {0, 1, 2}},
                    {"--auto-start", true, 1, {}, {0, 1}}};
  // Auto Track starts in sound and cuts a pause where the time gate finds
  // it, once a track is past its minimum: the first piece outlasts both
  // starts and the minimum, and track sizes differ (two equal ones end the
  // recording). The silence after the source is a track of its own.
  cases[0]
      .Source.Add(TOnset::Noise, 4.5)
      .Gap(1.3)
      .Add(TOnset::Noise, 1.0)
      .Gap(1.3)
      .Add(TOnset::Noise, 1.6)
      .Gap(1.0);
  // Auto Start waits in silence and leaves the pauses out.
  cases[1]
      .Source.Gap(1.0)
      .Add(TOnset::Noise, 1.0)
      .Gap(1.2)
      .Add(TOnset::Noise, 1.4)
      .Gap(1.2)
      .Add(TOnset::Noise, 1.0)
      .Gap(1.0);
  Env.Installed();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    const TSource& s = c.Source;
    const std::string cli = Env.Dir.File(std::string("cli") + c.Mode);
    TFormAudioRecorderMain w;
    w.FormCreate();
    w.SetOutputFolder(Env.Dir.File(std::string("window") + c.Mode));
    w.SetNoiseGate(132);
    w.SetWhideGate(8);
    w.SetMinSec(c.MinSec);
    if (c.AutoStart) {
      w.SetAutoStart(true);
    } else {
      w.SetAutoTrack(true);
    }
    const std::vector<std::string> args =
        Args(cli, {c.Mode, "--noise-gate", "132", "--time-gate", "269", "--min-track",
                   std::to_string(c.MinSec)});
    std::unique_ptr<Child> p;
    if (c.AutoStart) {
      p = std::make_unique<Child>(args);
      ASSERT_EQ(NextTrack(*p), "Track001.wav") << p->Err;
      w.sbRecordClick();
      Server.Play(s.Bytes);
    } else {
      Server.Play(s.Bytes);
      ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return w.Levels.Read().Peak[0] > 0.2f; },
                                                  std::chrono::seconds(5)));
      p = std::make_unique<Child>(args);
      ASSERT_EQ(NextTrack(*p), "Track001.wav") << p->Err;
      w.sbRecordClick();
    }
    ASSERT_TRUE(w.FRecording);
    ASSERT_TRUE(
        platform::MainThread::WaitUntil([&] { return Server.Played(); }, std::chrono::seconds(30)));
    w.sbStopClick();
    p->Signal(SIGINT);
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] { return w.WaveRecorder.State() == audio::wisClose; }, std::chrono::seconds(10)));
    ASSERT_EQ(p->Wait(30s), 0) << p->Err;
    EXPECT_EQ(w.Overruns(), 0u);
    EXPECT_TRUE(Env.Boxes.empty()) << Env.Boxes.front();

    std::vector<std::string> window, program;
    for (const auto& r : w.Tracks) {
      window.push_back(ReadWav(r.FilePath).Data);
    }
    for (const std::string& name : Finished(*p)) {
      program.push_back(ReadWav(cli + "/" + name).Data);
    }
    // Where a recorder's tracks lie, checked as every such recording must
    // be; the pause each split falls in.
    const auto splits = [&](const std::vector<std::string>& Tracks, const char* Who) {
      SCOPED_TRACE(Who);
      const std::vector<size_t> at = PlaceTracks(s.Bytes, Tracks);
      SCOPED_TRACE(TrackPlaces(at, Tracks));
      std::vector<int> pauses;
      for (size_t i = 0; i < at.size(); ++i) {
        EXPECT_NE(at[i], std::string::npos) << "track " << i << " is not a piece of the source";
      }
      if (std::count(at.begin(), at.end(), std::string::npos) > 0) {
        return pauses;
      }
      if (c.AutoStart) {
        ExpectAutoStartTracks(s, Tracks, at, 0);
        for (size_t i = 0; i + 1 < at.size(); ++i) {
          // Ended and begun in the same pause.
          const int ended = s.PauseAt(at[i] + Tracks[i].size());
          EXPECT_EQ(s.PauseAt(at[i + 1]), ended) << i;
          pauses.push_back(ended);
        }
      } else {
        // Nothing is left out: each track begins where the one before ended,
        // and the last one reaches past the end of the source.
        for (size_t i = 0; i + 1 < at.size(); ++i) {
          EXPECT_EQ(at[i + 1], at[i] + Tracks[i].size()) << i;
          pauses.push_back(s.PauseAt(at[i + 1]));
        }
        EXPECT_GE(at.back() + Tracks.back().size(), s.Bytes.size());
      }
      return pauses;
    };
    const std::vector<int> byWindow = splits(window, "window");
    const std::vector<int> byProgram = splits(program, "program");
    EXPECT_EQ(program.size(), window.size());
    EXPECT_EQ(byWindow, c.Pauses);
    EXPECT_EQ(byProgram, c.Pauses);
  }
}

} // namespace
