// The brimla-record program itself, its capture thread under the tsan preset
// too: usage errors, failures and their exit statuses, signals over a real
// ALSA capture (a PCM of type "file" reading a numbered script, faster than
// real time), and its status on a private session bus.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "RecordTestSupport.h"
#include "audio/RecorderWav.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"

using namespace brimla::test;
using namespace std::chrono_literals;

namespace {

class RecordProgramThreaded : public ::testing::Test {
protected:
  RecordProgramThreaded() {
    // Frames that each carry their own number, so any byte of a recording
    // says where in the script it came from.
    for (uint32_t i = 0; i < kFrames; ++i) {
      const uint16_t l = static_cast<uint16_t>(i), r = static_cast<uint16_t>(i >> 16);
      Source.append(reinterpret_cast<const char*>(&l), 2);
      Source.append(reinterpret_cast<const char*>(&r), 2);
    }
    WriteFileBytes(Dir.File("source.raw"), Source);
    WriteFileBytes(Dir.File("asound.conf"),
                   "pcm.brimlarec {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                   "  infile \"" +
                       Dir.File("source.raw") +
                       "\"\n  format \"raw\"\n  hint { show on\n description \"Brimla record "
                       "test\" }\n}\n");
    std::filesystem::create_directories(Dir.File("out"));
  }
  std::vector<std::string> Env() const {
    return {"ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + Dir.File("asound.conf"),
            "BRIMLA_REGISTRY=" + Dir.File("registry.reg"), "BRIMLA_TEST=1"};
  }
  std::vector<std::string> Args(std::vector<std::string> More) const {
    std::vector<std::string> a = {kRecordProgram,  "-d",           "Brimla record test", "-o",
                                  Dir.File("out"), "--no-settings"};
    a.insert(a.end(), More.begin(), More.end());
    return a;
  }
  // Where the numbered stream Data breaks: a frame that does not follow its
  // predecessor. The file plug-in starts over at the end of the script at a
  // place of its own choosing, so a break right after the script's last
  // frame is the device's; -1 when there is no other.
  static int64_t FirstBreak(const std::string& Data) {
    auto frame = [&](size_t I) {
      uint16_t l = 0, r = 0;
      std::memcpy(&l, &Data[4 * I], 2);
      std::memcpy(&r, &Data[4 * I + 2], 2);
      return static_cast<uint32_t>(l) | static_cast<uint32_t>(r) << 16;
    };
    for (size_t i = 1; i < Data.size() / 4; ++i) {
      if (frame(i) != frame(i - 1) + 1 && frame(i - 1) != kFrames - 1) {
        return static_cast<int64_t>(i);
      }
    }
    return -1;
  }
  static constexpr uint32_t kFrames = 30 * 44100;

  TempDir Dir;
  std::string Source;
};

TEST_F(RecordProgramThreaded, UsageErrorsExitTwoWithTheReason) {
  const struct {
    std::vector<std::string> Args;
    const char* Message;
  } cases[] = {
      {{"--bits", "24"}, "brimla-record: -b takes 8 or 16, not \"24\""},
      {{"--frobnicate"}, "brimla-record: unknown option --frobnicate"},
      {{"--until", "25:00"}, "brimla-record: --until takes a time of day HH:MM"},
      {{"-o"}, "brimla-record: option -o needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {kRecordProgram};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    Child p(argv, Env());
    EXPECT_EQ(p.Wait(10s), 2) << c.Args[0];
    EXPECT_TRUE(Has(p.Err, c.Message)) << p.Err;
    EXPECT_TRUE(Has(p.Err, "Try 'brimla-record --help'")) << p.Err;
    EXPECT_TRUE(p.Lines.empty());
  }
  Child help({kRecordProgram, "--help"}, Env());
  EXPECT_EQ(help.Wait(10s), 0);
  EXPECT_GT(help.Lines.size(), 30u);
}

TEST_F(RecordProgramThreaded, MissingDeviceOrReadOnlyFolderExitOneWithTheReason) {
  Child list({kRecordProgram, "--list-devices"}, Env());
  EXPECT_EQ(list.Wait(20s), 0);
  bool listed = false;
  for (const std::string& l : list.Lines) {
    listed = listed || Has(l, "Brimla record test");
  }
  EXPECT_TRUE(listed);
  ASSERT_FALSE(list.Lines.empty());
  EXPECT_EQ(list.Lines[0], " -1  Default device");

  Child missing({kRecordProgram, "-d", "No Such Card", "--no-dbus"}, Env());
  EXPECT_EQ(missing.Wait(20s), 1);
  EXPECT_TRUE(Has(missing.Err, "brimla-record: no input device \"No Such Card\"")) << missing.Err;

  ReadOnlyFolder ro(Dir.File("ro"));
  Child readOnly(
      {kRecordProgram, "-d", "Brimla record test", "-o", ro.Path, "--no-settings", "--no-dbus"},
      Env());
  EXPECT_EQ(readOnly.Wait(20s), 1);
  EXPECT_TRUE(Has(readOnly.Err, "cannot be written")) << readOnly.Err;
  EXPECT_TRUE(std::filesystem::is_empty(ro.Path));
}

// SIGHUP starts the next track without a gap; SIGINT ends the track validly
// with every captured buffer and exits 0. The tracks end to end are the
// device's stream from its first byte.
TEST_F(RecordProgramThreaded, SignalsSplitAndStop) {
  Child p(Args({"--json", "--no-dbus"}), Env());
  ASSERT_TRUE(p.WaitForLine([](const std::string& L) { return IsEvent(L, "track-started"); }, 20s))
      << p.Err;
  // Mid-stream: once the track holds audio (its file grows on disk).
  const auto grown = [&](const char* Name) {
    const std::string f = Dir.File("out") + "/" + Name;
    return WaitForFile(
        [&] {
          std::error_code ec;
          return std::filesystem::file_size(f, ec) > 256 * 1024 && !ec;
        },
        10s);
  };
  ASSERT_TRUE(grown("Track001.wav"));
  p.Signal(SIGHUP);
  ASSERT_TRUE(p.WaitForLine([](const std::string& L) { return IsEvent(L, "track-started"); }, 20s));
  ASSERT_TRUE(grown("Track002.wav"));
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(30s), 0) << p.Err;

  std::vector<std::string> finished;
  for (const std::string& l : p.Lines) {
    if (IsEvent(l, "track-finished")) {
      finished.push_back(l);
    }
  }
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_TRUE(Has(finished[0], "\"track\":\"Track001.wav\"")) << finished[0];
  EXPECT_TRUE(Has(finished[0], "\"rule\":\"record\"")) << finished[0];
  EXPECT_TRUE(Has(finished[1], "\"track\":\"Track002.wav\"")) << finished[1];
  EXPECT_TRUE(Has(finished[1], "\"rule\":\"stop\"")) << finished[1];
  std::string all;
  for (const char* name : {"Track001.wav", "Track002.wav"}) {
    const TWavOnDisk w = ReadWav(Dir.File("out") + "/" + name);
    EXPECT_TRUE(w.Consistent()) << name;
    EXPECT_GT(w.Data.size(), 0u) << name;
    all += w.Data;
  }
  for (size_t i = 0; i < 2; ++i) {
    const TWavOnDisk w = ReadWav(Dir.File("out") + "/Track00" + std::to_string(i + 1) + ".wav");
    EXPECT_TRUE(Has(finished[i], "\"frames\":" + std::to_string(w.Data.size() / 4) + ","))
        << finished[i];
  }
  ASSERT_EQ(all.size() % 4, 0u);
  ASSERT_GE(all.size(), 8u);
  EXPECT_EQ(all.substr(0, 8), Source.substr(0, 8));
  EXPECT_EQ(FirstBreak(all), -1) << "the tracks are not the device's stream";
  // The independent reader agrees on the second file.
  if (HaveProgram("soxi")) {
    std::string out;
    EXPECT_EQ(RunShell("soxi -s '" + Dir.File("out") + "/Track002.wav'", &out), 0);
    EXPECT_EQ(std::stoull(out), ReadWav(Dir.File("out") + "/Track002.wav").Data.size() / 4);
  }
}

// The status on a private bus: properties read by busctl while the
// recording runs, the signals seen by a monitor, PropertiesChanged at most
// four times a second, the name taken by a second recorder.
TEST_F(RecordProgramThreaded, StatusOnTheSessionBus) {
  PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  std::vector<std::string> env = Env();
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.Address());
  Child monitor({"/usr/bin/dbus-monitor", "--address", bus.Address(),
                 "type='signal',sender='org.brimla.AudioRecorder'"},
                env);
  // The monitor is listening once it prints its own connection's first signal.
  monitor.WaitForLine([](const std::string& L) { return Has(L, "NameAcquired"); }, 5s);
  ASSERT_TRUE(monitor.Running()) << monitor.Err;
  Child p(Args({"--json"}), env);
  ASSERT_TRUE(p.WaitForLine([](const std::string& L) { return IsEvent(L, "track-started"); }, 20s))
      << p.Err;
  const std::string busctl = "busctl --address='" + bus.Address() + "' ";
  std::string out;
  EXPECT_EQ(RunShell(busctl + "introspect org.brimla.AudioRecorder /Recorder", &out), 0);
  for (const char* member : {".Command", ".State", ".Position", ".Track", ".TrackCount",
                             ".LevelLeft", ".LevelRight", ".Overruns", ".DiskSecondsLeft",
                             ".OutputFolder", ".TrackStarted", ".TrackFinished", ".Overrun"}) {
    EXPECT_TRUE(Has(out, member)) << member << "\n" << out;
  }
  EXPECT_EQ(RunShell(busctl + "get-property org.brimla.AudioRecorder /Recorder "
                              "org.brimla.AudioRecorder State Track OutputFolder TrackCount",
                     &out),
            0);
  EXPECT_EQ(out, "s \"recording\"\ns \"Track001.wav\"\ns \"" + Dir.File("out") + "\"\nu 1\n");
  EXPECT_EQ(RunShell(busctl + "get-property org.brimla.AudioRecorder /Recorder "
                              "org.brimla.AudioRecorder DiskSecondsLeft Position",
                     &out),
            0);
  EXPECT_TRUE(Has(out, "x ")) << out;

  // A second recorder: the name is taken; with --dbus-name it publishes there.
  Child second(Args({"--json", "-o", Dir.File("second")}), env);
  EXPECT_TRUE(
      second.WaitForLine([](const std::string& L) { return IsEvent(L, "track-started"); }, 20s));
  second.Signal(SIGINT);
  EXPECT_EQ(second.Wait(20s), 0);
  EXPECT_TRUE(Has(second.Err, "org.brimla.AudioRecorder is already taken on the session bus"))
      << second.Err;
  EXPECT_TRUE(Has(second.Err, "--dbus-name")) << second.Err;
  Child third(Args({"--json", "-o", Dir.File("third"), "--dbus-name", "org.example.Recorder2"}),
              env);
  EXPECT_TRUE(
      third.WaitForLine([](const std::string& L) { return IsEvent(L, "track-started"); }, 20s));
  EXPECT_EQ(RunShell(busctl + "get-property org.example.Recorder2 /Recorder "
                              "org.brimla.AudioRecorder OutputFolder",
                     &out),
            0);
  EXPECT_EQ(out, "s \"" + Dir.File("third") + "\"\n");
  third.Signal(SIGTERM);
  EXPECT_EQ(third.Wait(20s), 0);

  // A remote Record/Split, then the end; then what the monitor saw.
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(RunShell(busctl + "call org.brimla.AudioRecorder /Recorder org.brimla.AudioRecorder "
                              "Command u 3100"),
            0);
  EXPECT_TRUE(p.WaitForLine([](const std::string& L) { return IsEvent(L, "track-started"); }, 20s));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(30s), 0) << p.Err;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  monitor.WaitForLine([](const std::string&) { return false; }, 1s);
  std::string seen;
  int changes = 0;
  for (const std::string& l : monitor.Lines) {
    seen += l + "\n";
    changes += Has(l, "member=PropertiesChanged") ? 1 : 0;
  }
  EXPECT_TRUE(Has(seen, "member=TrackStarted")) << seen;
  EXPECT_TRUE(Has(seen, "member=TrackFinished")) << seen;
  EXPECT_TRUE(Has(seen, "string \"Track001.wav\"")) << seen;
  EXPECT_TRUE(Has(seen, "string \"record\"")) << seen;
  EXPECT_TRUE(Has(seen, "uint64 ")) << seen;
  EXPECT_GE(changes, 2);
  // Since the recording began (the first status came before the timing
  // started): four a second at most, and one more for the closing state.
  EXPECT_LE(changes, 4 * (seconds + 2) + 1) << changes << " in " << seconds << " s";
}

} // namespace
