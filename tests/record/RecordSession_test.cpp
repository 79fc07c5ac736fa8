// brimla-record's session over the test drivers' scripted signal and manual
// clock: the window's controller with the command line's options, the
// signals' actions, the events it reports, and the disk's time left.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>

#include "RecordTestSupport.h"
#include "record/RecordReport.h"
#include "record/RecordSession.h"
#include "recorder/RecorderTestSupport.h"

using namespace brimla;
using namespace brimla::record;
using namespace brimla::test;

namespace {

// Tone and silence pieces, padded with silence to whole buffers.
std::string Script(const std::vector<std::pair<bool, double>>& Pieces) {
  // Piece lengths are cut down to whole 4-byte frames, and a tone starts at the frame index where
  // it lands, so its phase follows its place in the script. The end is then filled up to a whole
  // buffer: 13.7 seconds at 44100 frames a second is 298.5 buffers of 2024 frames, which becomes
  // 299.
  std::string s;
  for (auto [tone, seconds] : Pieces) {
    const auto n = static_cast<uint32_t>(seconds * kSecond) / 4 * 4;
    s += tone ? Tone(n, 0.5, 441.0, static_cast<uint32_t>(s.size() / 4)) : Silence(n);
  }
  s.resize((s.size() + kBuf - 1) / kBuf * kBuf, '\0');
  return s;
}

std::string Joined(const std::vector<std::string>& Parts) {
  std::string s;
  for (const auto& p : Parts) {
    s += p;
  }
  return s;
}

// A session over drivers of its own, its events kept.
class SessionRig {
public:
  // Parses Args as a full command line, program name first, and builds the session on the scripted
  // drivers. GetOverruns is replaced before the driver table goes to the session, and OnEvent is
  // set before a test can call Prepare, so events from Prepare on are kept.
  explicit SessionRig(std::vector<std::string> Args) {
    Args.insert(Args.begin(), "brimla-record");
    TParseResult p = ParseArguments(Args);
    // An ASSERT cannot be used in a constructor, so a parse error is only recorded here and
    // construction goes on.
    EXPECT_EQ(p.Error, "");
    platform::TWaveInDriver in = In.Table();
    // The overruns the device reports are the test's to set.
    in.GetOverruns = [this](platform::HWAVEIN) { return Overruns.load(); };
    Session =
        std::make_unique<TRecordSession>(p.Options, recorder::TRecorderDrivers{in, Out.Table()});
    Session->OnEvent = [this](const TRecordEvent& E) { Events.push_back(E); };
  }
  // Each pass advances the device and then runs the queued main-thread work, so one buffer is
  // handled before the next is produced. The session's own Tick, which drives the status checks,
  // is not called here; tests that need it pass it a time themselves.
  void Tick(int Buffers = 1) {
    for (int i = 0; i < Buffers; ++i) {
      In.Tick();
      platform::MainThread::ProcessMessages();
    }
  }
  // Stopping is not immediate: the session needs further ticks to close. Max bounds the wait, so a
  // session that never finishes gives false instead of a hang.
  bool TickUntilFinished(int Max) {
    for (int i = 0; i < Max && !Session->Finished(); ++i) {
      Tick();
    }
    return Session->Finished();
  }
  // The sample data of each track in row order, read back from disk. The tests call it after
  // TickUntilFinished, when the files are complete.
  std::vector<std::string> TrackData() {
    std::vector<std::string> out;
    for (const auto& r : Session->Recorder().Tracks) {
      TWavOnDisk w = ReadWav(r.FilePath);
      EXPECT_TRUE(w.Consistent()) << r.FilePath;
      out.push_back(w.Data);
    }
    return out;
  }
  // The pointers lead into Events and are good only until the next event is added, since the
  // vector may then move. Use them before ticking or stopping the session again, or call Of anew.
  std::vector<const TRecordEvent*> Of(TRecordEvent::TKind Kind) const {
    std::vector<const TRecordEvent*> out;
    for (const auto& e : Events) {
      if (e.Kind == Kind) {
        out.push_back(&e);
      }
    }
    return out;
  }

  // The drivers and the overrun count stand before Session so that they are destroyed after it;
  // the session's driver table refers to them.
  platform::TTestWaveIn In;
  platform::TTestWaveOut Out;
  std::atomic<uint64_t> Overruns{0};
  std::unique_ptr<TRecordSession> Session;
  std::vector<TRecordEvent> Events;
};

class RecordSession : public ::testing::Test {
protected:
  // gtest builds a new fixture for each test, so no test sees another's environment.
  RecorderEnv Env;
};

// The split modes give the tracks the window's controller gives on the same
// input with the same settings, byte for byte, and the events tell each
// track's name, frames (as in its file) and the rule that ended it.
TEST_F(RecordSession, SplitsAsTheWindowDoes) {
  // Every tone is longer than the two-second minimum track set below, so the minimum does not
  // stand in the way of a split at any of the gaps.
  const std::string input =
      Script({{true, 3}, {false, 1}, {true, 2.5}, {false, 1.2}, {true, 4}, {false, 2}});
  struct TCase {
    const char* Mode;
    std::function<void(recorder::TFormAudioRecorderMain&)> Window;
  } cases[] = {
      {"--auto-track", [](recorder::TFormAudioRecorderMain& C) { C.SetAutoTrack(true); }},
      {"--auto-start", [](recorder::TFormAudioRecorderMain& C) { C.SetAutoStart(true); }},
  };
  // Script pads to whole buffers, so this division is exact and the ticks below feed the complete
  // input before the stop.
  const size_t buffers = input.size() / kBuf;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mode);
    std::filesystem::create_directories(Env.Dir.File(std::string("win") + c.Mode));
    std::filesystem::create_directories(Env.Dir.File(std::string("cli") + c.Mode));
    std::vector<std::string> window;
    {
      // The window's rig lives only in this block; its track data is all that outlasts it when the
      // session for the same mode is built.
      RecorderRig rig(Env);
      rig.Ctl.SetOutputFolder(Env.Dir.File(std::string("win") + c.Mode));
      rig.Ctl.SetNoiseGate(132);
      rig.Ctl.SetWhideGate(8);
      rig.Ctl.SetMinSec(2);
      c.Window(rig.Ctl);
      rig.In.SetSamples(input, false);
      rig.Ctl.sbRecordClick();
      rig.Tick(static_cast<int>(buffers));
      rig.Ctl.sbStopClick();
      ASSERT_TRUE(rig.TickUntilClosed(50));
      window = rig.TrackData();
    }
    SessionRig cli({c.Mode, "--noise-gate", "132", "--time-gate", "269", "--min-track", "2", "-o",
                    Env.Dir.File(std::string("cli") + c.Mode), "--no-settings"});
    cli.In.SetSamples(input, false);
    ASSERT_TRUE(cli.Session->Prepare()) << cli.Session->Error();
    // The command line takes the time gate as a value, the window as a slider position; 269 has to
    // land on the position 8 set above, or the two runs would not be comparable.
    EXPECT_EQ(cli.Session->Recorder().WhideGate.Position, 8);
    ASSERT_TRUE(cli.Session->Start()) << cli.Session->Error();
    cli.Tick(static_cast<int>(buffers));
    cli.Session->Stop();
    ASSERT_TRUE(cli.TickUntilFinished(50));
    const std::vector<std::string> tracks = cli.TrackData();
    // With fewer than two tracks the comparison could pass without a single split having happened.
    ASSERT_GE(window.size(), 2u);
    EXPECT_EQ(tracks, window);
    EXPECT_EQ(cli.Session->ExitCode(), kExitOk);

    const auto started = cli.Of(TRecordEvent::TKind::TrackStarted);
    const auto finished = cli.Of(TRecordEvent::TKind::TrackFinished);
    ASSERT_EQ(finished.size(), tracks.size());
    ASSERT_EQ(started.size(), tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
      const auto& row = cli.Session->Recorder().Tracks[i];
      EXPECT_EQ(started[i]->Track, row.Name);
      EXPECT_EQ(finished[i]->Track, row.Name);
      EXPECT_EQ(finished[i]->Frames, tracks[i].size() / 4);
      EXPECT_DOUBLE_EQ(finished[i]->Seconds, static_cast<double>(tracks[i].size() / 4) / 44100.0);
      // Only the last track is ended by Stop, even though the script closes with two seconds of
      // silence; the tracks before it carry the rule of the mode.
      const char* rule = i + 1 == tracks.size()                  ? "stop"
                         : std::string(c.Mode) == "--auto-track" ? "silence"
                                                                 : "sound";
      EXPECT_EQ(finished[i]->Rule, rule) << i;
    }
  }
}

// SIGHUP's split and SIGINT's stop: every captured byte is in a file, the
// files end to end are the input without a gap, each file is valid.
TEST_F(RecordSession, SplitAndStopKeepEveryBuffer) {
  SessionRig cli({"-o", Env.Dir.Path(), "--no-settings"});
  cli.In.KeepProduced(true);
  // Noise does not repeat as a tone does, so a lost, doubled or swapped stretch cannot go unseen
  // in the comparison with the produced bytes.
  cli.In.SetNoise(7, 0.4);
  ASSERT_TRUE(cli.Session->Prepare());
  ASSERT_TRUE(cli.Session->Start());
  cli.Tick(13);
  cli.In.Tick(kBuf / 2); // half a buffer in the device when the split comes
  // The half buffer came from the device's own Tick, without the main thread's messages, so the
  // split meets audio that the session has not handled yet.
  cli.Session->Split();
  cli.Tick(9);
  cli.Session->Split();
  cli.Tick(4);
  cli.Session->Stop();
  ASSERT_TRUE(cli.TickUntilFinished(50));
  const std::vector<std::string> tracks = cli.TrackData();
  ASSERT_EQ(tracks.size(), 3u);
  for (const auto& t : tracks) {
    EXPECT_GT(t.size(), 0u);
  }
  EXPECT_EQ(Joined(tracks), cli.In.Produced());
  const auto finished = cli.Of(TRecordEvent::TKind::TrackFinished);
  ASSERT_EQ(finished.size(), 3u);
  // A split asked for by hand is reported as "record"; only the track closed by the stop says
  // "stop".
  EXPECT_EQ(finished[0]->Rule, "record");
  EXPECT_EQ(finished[1]->Rule, "record");
  EXPECT_EQ(finished[2]->Rule, "stop");
  EXPECT_EQ(cli.Session->ExitCode(), kExitOk);
}

// A device that is not there, a folder that cannot be written, a device
// that goes away: exit status 1 and the reason.
TEST_F(RecordSession, FailuresEndWithStatusOneAndTheReason) {
  {
    SessionRig cli({"-d", "5", "--no-settings"});
    EXPECT_FALSE(cli.Session->Prepare());
    EXPECT_EQ(cli.Session->ExitCode(), kExitFailed);
    EXPECT_NE(cli.Session->Error().find("no input device \"5\""), std::string::npos);
  }
  {
    SessionRig cli({"-d", "Test capture", "--no-settings"});
    EXPECT_TRUE(cli.Session->Prepare()) << cli.Session->Error();
    EXPECT_EQ(cli.Session->Recorder().WaveRecorder.GetDeviceID(), 0);
  }
  {
    // Declared before the session, so the folder becomes writable or is unmounted only after the
    // session is gone.
    ReadOnlyFolder ro(Env.Dir.File("readonly"));
    SessionRig cli({"-o", ro.Path, "--no-settings"});
    // Prepare does not notice the folder; the failure comes from Start, which must also leave the
    // session finished so that a loop waiting for the end does not run on.
    ASSERT_TRUE(cli.Session->Prepare());
    EXPECT_FALSE(cli.Session->Start());
    EXPECT_EQ(cli.Session->ExitCode(), kExitFailed);
    EXPECT_NE(cli.Session->Error().find("cannot be written"), std::string::npos);
    EXPECT_TRUE(cli.Session->Finished());
  }
  {
    SessionRig cli({"-o", Env.Dir.Path(), "--no-settings"});
    cli.In.SetTone(441, 0.5);
    cli.In.KeepProduced(true);
    ASSERT_TRUE(cli.Session->Prepare());
    ASSERT_TRUE(cli.Session->Start());
    cli.Tick(6);
    cli.In.Disappear();
    ASSERT_TRUE(cli.TickUntilFinished(50));
    EXPECT_EQ(cli.Session->ExitCode(), kExitFailed);
    EXPECT_NE(cli.Session->Error().find("The recording stopped"), std::string::npos);
    const auto tracks = cli.TrackData();
    ASSERT_EQ(tracks.size(), 1u);
    // Audio produced last may not have reached the file, so the file is compared with the
    // beginning of the input. A file longer than the input would fail too, as substr then returns
    // less.
    EXPECT_EQ(tracks[0], cli.In.Produced().substr(0, tracks[0].size()));
    const auto finished = cli.Of(TRecordEvent::TKind::TrackFinished);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]->Rule, "failure");
    EXPECT_EQ(cli.Of(TRecordEvent::TKind::Failure).size(), 1u);
  }
}

// Audio the device lost: one event per change of the count, the count in
// the status and on the status line.
TEST_F(RecordSession, OverrunsAreReportedOnce) {
  SessionRig cli({"-o", Env.Dir.Path(), "--no-settings"});
  cli.In.SetTone(441, 0.5);
  ASSERT_TRUE(cli.Session->Prepare());
  ASSERT_TRUE(cli.Session->Start());
  // The session takes the time as an argument, so the test moves it on in steps of 250 ms without
  // sleeping.
  auto t = std::chrono::steady_clock::now();
  cli.Tick(3);
  cli.Session->Tick(t += std::chrono::milliseconds(250));
  EXPECT_TRUE(cli.Of(TRecordEvent::TKind::Overrun).empty());
  cli.Overruns = 2;
  cli.Tick(3);
  cli.Session->Tick(t += std::chrono::milliseconds(250));
  // The count is still 2 here, so this tick must add no event. The next one sees 5 and reports
  // that total, not the 3 that were added.
  cli.Session->Tick(t += std::chrono::milliseconds(250));
  cli.Overruns = 5;
  cli.Session->Tick(t += std::chrono::milliseconds(250));
  const auto overruns = cli.Of(TRecordEvent::TKind::Overrun);
  ASSERT_EQ(overruns.size(), 2u);
  EXPECT_EQ(overruns[0]->Count, 2u);
  EXPECT_EQ(overruns[1]->Count, 5u);
  EXPECT_EQ(cli.Session->Recorder().Status().Overruns, 5u);
  EXPECT_NE(StatusLine(cli.Session->Recorder().Status()).find("overruns 5"), std::string::npos);
  EXPECT_EQ(EventJson(*overruns[1]), "{\"event\":\"overrun\",\"count\":5}");
  cli.Session->Stop();
  ASSERT_TRUE(cli.TickUntilFinished(20));
}

// The JSON lines stay valid whatever a name holds.
TEST(RecordReport, JsonEventsAndPlainLines) {
  TRecordEvent e;
  e.Kind = TRecordEvent::TKind::TrackFinished;
  e.Track = "Caf\xc3\xa9 \"live\"\\\n\xff.wav";
  e.Frames = 88200;
  e.Seconds = 2;
  e.Rule = "silence";
  EXPECT_EQ(EventJson(e),
            "{\"event\":\"track-finished\",\"track\":\"Caf\xc3\xa9 \\\"live\\\"\\\\\\u000a"
            "\\ufffd.wav\",\"frames\":88200,\"duration\":2.000,\"rule\":\"silence\"}");
  e.Track = "Track001.wav";
  EXPECT_EQ(EventLine(e), "finished Track001.wav  0:00:02  88200 frames  (silence)");
  TRecordEvent f;
  f.Kind = TRecordEvent::TKind::Failure;
  f.Text = "The recording stopped: the disk is full.";
  EXPECT_EQ(EventJson(f),
            "{\"event\":\"failure\",\"message\":\"The recording stopped: the disk is full.\"}");
  EXPECT_EQ(EventLine(f), "error: The recording stopped: the disk is full.");
}

// Values the sliders cannot take are refused, not recorded with another value.
TEST_F(RecordSession, OptionsReachTheControllerExactly) {
  const std::string names = Env.Dir.File("names.txt");
  // One line ends in CRLF and one in LF; neither ending may show up in a track name.
  WriteFileBytes(names, "Intro\r\nFirst Song\n");
  SessionRig cli({"--auto-track", "--noise-gate", "400",      "--min-track",  "240",
                  "--allow-max",  "90",           "--volume", "150",          "-r",
                  "22050",        "-b",           "8",        "-c",           "1",
                  "--names",      names,          "-o",       Env.Dir.Path(), "--no-settings"});
  ASSERT_TRUE(cli.Session->Prepare()) << cli.Session->Error();
  const auto& c = cli.Session->Recorder();
  EXPECT_TRUE(c.cbAutoTrack);
  EXPECT_FALSE(c.cbAutoStart);
  EXPECT_EQ(c.NoiseGate.Position, 400);
  EXPECT_EQ(c.MinSec.Position, 240);
  EXPECT_TRUE(c.cbAllowMaxRec);
  EXPECT_EQ(c.MaxMin.Position, 90);
  EXPECT_EQ(c.Volume.Position, 150);
  EXPECT_EQ(c.Options.FormatText(), "22050 Hz; 8 Bits; Mono");
  // 22050 frames a second of one channel and one byte each.
  EXPECT_EQ(c.FBytesPerSecond, 22050);
  ASSERT_TRUE(cli.Session->Start());
  EXPECT_EQ(c.Tracks.at(0).Name, "Intro.wav");
  // The split is honoured at once although the minimum track is 240: that minimum does not hold
  // back a split asked for by hand.
  cli.Session->Split();
  cli.Tick(2);
  EXPECT_EQ(c.Tracks.at(1).Name, "First Song.wav");
  cli.Session->Stop();
  ASSERT_TRUE(cli.TickUntilFinished(20));
  const TWavOnDisk w = ReadWav(c.Tracks[0].FilePath);
  EXPECT_EQ(w.Rate, 22050u);
  EXPECT_EQ(w.Channels, 1u);
  EXPECT_EQ(w.Bits, 8u);

  // The parser accepts these arguments, as SessionRig checks; Prepare refuses them, with the usage
  // status and not the failure status.
  SessionRig tooShort({"--allow-max", "1", "--min-track", "240", "--no-settings"});
  EXPECT_FALSE(tooShort.Session->Prepare());
  EXPECT_EQ(tooShort.Session->ExitCode(), kExitUsage);
  EXPECT_NE(tooShort.Session->Error().find("--allow-max 1 is outside"), std::string::npos);
}

// The disk's time left: statvfs once a second, not per buffer; the disk-low
// event once below ten minutes; the schedule refused when it cannot fit.
TEST_F(RecordSession, DiskTimeLeftFromTheVolume) {
  SessionRig cli({"-o", Env.Dir.Path(), "--no-settings"});
  int queries = 0;
  int64_t free = 3600LL * kSecond;
  // Set before Prepare so that no query reaches the real volume. The lambda holds free by
  // reference, so assigning to it later changes what the session sees.
  cli.Session->Recorder().FreeSpace = [&](const std::string& Path) {
    EXPECT_EQ(Path, Env.Dir.Path());
    ++queries;
    return free;
  };
  ASSERT_TRUE(cli.Session->Prepare());
  ASSERT_TRUE(cli.Session->Start());
  EXPECT_EQ(cli.Session->Recorder().DiskSecondsLeft(), 3600);
  EXPECT_EQ(cli.Session->Recorder().DiskText(), "Disk: 1:00:00 left");
  // Leaves out the queries made by Prepare and Start; the eight ticks of 250 ms below then account
  // for exactly two.
  const int before = queries;
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) { // two seconds of status ticks, many buffers
    cli.Tick(5);
    cli.Session->Tick(t += std::chrono::milliseconds(250));
  }
  EXPECT_EQ(queries - before, 2);
  EXPECT_TRUE(cli.Of(TRecordEvent::TKind::DiskLow).empty());
  // One second under the ten-minute limit. Both ticks that follow find the disk low, but only the
  // first may report it.
  free = 599LL * kSecond;
  cli.Session->Tick(t += std::chrono::seconds(1));
  cli.Session->Tick(t += std::chrono::seconds(1));
  EXPECT_TRUE(cli.Session->Recorder().DiskLow());
  ASSERT_EQ(cli.Of(TRecordEvent::TKind::DiskLow).size(), 1u);
  EXPECT_EQ(cli.Of(TRecordEvent::TKind::DiskLow)[0]->Seconds, 599);
  EXPECT_NE(StatusLine(cli.Session->Recorder().Status()).find("disk 0:09:59 left"),
            std::string::npos);
  cli.Session->Stop();
  ASSERT_TRUE(cli.TickUntilFinished(20));

  SessionRig sched({"-o", Env.Dir.Path(), "--no-settings", "--duration", "0:30:00"});
  // Room for 600 seconds against a schedule of 1800, so Prepare refuses before anything is
  // recorded.
  sched.Session->Recorder().FreeSpace = [](const std::string&) { return 600LL * kSecond; };
  EXPECT_FALSE(sched.Session->Prepare());
  EXPECT_EQ(sched.Session->ExitCode(), kExitFailed);
  EXPECT_NE(sched.Session->Error().find("records for 0:30:00, and 0:10:00 fits"), std::string::npos)
      << sched.Session->Error();
}

// On a small tmpfs of its own (root only): the figure is the volume's, and
// a recording that fills the disk ends with a valid file and status 1.
TEST_F(RecordSession, SmallTmpfsFillsUp) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  const std::string dir = Env.Dir.File("small");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=2m"), 0);
  // Unmounts on every way out, a failed ASSERT included. It is declared before the session and so
  // runs after the session's end; MNT_DETACH lets the unmount succeed even if a file is still
  // open.
  struct TUnmount {
    std::string Dir;
    ~TUnmount() { umount2(Dir.c_str(), MNT_DETACH); }
  } unmount{dir};
  SessionRig cli({"-o", dir, "--no-settings"});
  cli.In.SetTone(441, 0.5);
  cli.In.KeepProduced(true);
  ASSERT_TRUE(cli.Session->Prepare());
  ASSERT_TRUE(cli.Session->Start());
  // Whole seconds, rounded down: 2 MiB at 44100 four-byte frames a second is 11.
  EXPECT_EQ(cli.Session->Recorder().DiskSecondsLeft(), 2 * 1024 * 1024 / kSecond);
  // A thousand buffers are about 8 MB, well over the volume's 2 MiB, so the disk fills long before
  // the limit is reached.
  ASSERT_TRUE(cli.TickUntilFinished(1000));
  EXPECT_EQ(cli.Session->ExitCode(), kExitFailed);
  std::string failures;
  for (const TRecordEvent* e : cli.Of(TRecordEvent::TKind::Failure)) {
    failures += e->Text + "|";
  }
  EXPECT_NE(failures.find("the disk is full"), std::string::npos) << failures;
  const auto tracks = cli.TrackData();
  ASSERT_EQ(tracks.size(), 1u);
  // Shows that the recording ran on until much of the volume was used, and did not fail at the
  // start.
  EXPECT_GT(tracks[0].size(), 1024u * 1024u);
  EXPECT_EQ(tracks[0], cli.In.Produced().substr(0, tracks[0].size()));
  // The time left is not queried on each read, so it is refreshed by hand before the check.
  cli.Session->Recorder().DiskTick();
  EXPECT_LE(cli.Session->Recorder().DiskSecondsLeft(), 1);
}

} // namespace
