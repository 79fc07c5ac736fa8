// brimla-convert end to end: batches through the real chain and the encoder
// libraries of the build, checked with lame --decode and against the encoder
// shell's controller; the program itself for exit statuses, refusals, hostile
// file names and Ctrl+C.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../encoders/EncoderTestSupport.h"
#include "../shell/ShellTestSupport.h"
#include "ConvertTestSupport.h"
#include "convert/ConvertBatch.h"
#include "encoders/FhgOptions.h"
#include "encoders/MMBrim.h"
#include "formats/M3UListBox.h"
#include "formats/MPGTools.h"
#include "platform/MainThread.h"
#include "shell/BrimShell.h"
#include "support/TestSupport.h"

extern char** environ;

using namespace brimla;
using namespace brimla::test;
namespace fs = std::filesystem;
using encoders::TBMMP3EncoderType;

// Every format the batch takes comes out as an MP3 that decodes to its source
// and carries its tag; two jobs at a time, in this process.
TEST(ConvertThreaded, FormatsDecodeToTheirSourcesAndCarryTheirTags) {
  if (!HaveProgram("lame") || !HaveProgram("sox")) {
    GTEST_SKIP() << "lame or sox missing";
  }
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  fs::create_directories(env.Dir.File("music"));
  const TPcm stereo = MakeSweep(44100, 2, 1.5);
  const TPcm mono = MakeSweep(44100, 1, 1.5);
  const TPcm stereo48 = MakeSweep(48000, 2, 1.5);
  WriteWav(env.Dir.File("s16.wav"), stereo);
  WriteWav(env.Dir.File("m16.wav"), mono);
  WriteWav(env.Dir.File("music/48k.wav"), stereo48);
  WriteWav(env.Dir.File("music/s16.wav"), stereo);
  ASSERT_TRUE(Sox(env.Dir.File("s16.wav") + " -b 24 " + env.Dir.File("music/s24.wav")));
  ASSERT_TRUE(Sox(env.Dir.File("m16.wav") + " -b 8 " + env.Dir.File("music/m8.wav")));
  ASSERT_TRUE(Sox(env.Dir.File("s16.wav") + " -e ima-adpcm " + env.Dir.File("music/ima.wav")));
  const struct {
    const char* Name;
    const TPcm* Source;
  } cases[] = {
      {"48k", &stereo48}, {"s16", &stereo}, {"s24", &stereo}, {"m8", &mono}, {"ima", &stereo}};

  convert::TConvertOptions o;
  o.Inputs = {env.Dir.File("music")};
  o.OutDir = env.Dir.File("out");
  o.Jobs = 2;
  o.Playlist = env.Dir.File("out/list.m3u");
  convert::TBatch batch(o);
  batch.LoadSettings();
  batch.Plan();
  batch.Start();
  while (!batch.AllFinished()) {
    batch.TakeFinished(std::chrono::milliseconds(100));
  }
  batch.Join();
  EXPECT_EQ(batch.Workers(), 2);
  ASSERT_TRUE(batch.WritePlaylist(o.Playlist));
  for (const auto& j : batch.Jobs()) {
    EXPECT_EQ(j->State, convert::TJobState::Converted) << j->Display << ": " << j->Reason;
  }
  EXPECT_EQ(convert::ExitStatus(batch), 0);
  EXPECT_EQ(PlaylistPaths(o.Playlist).size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string mp3 = env.Dir.File(std::string("out/") + c.Name + ".mp3");
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(mp3, env.Dir.File("dec.wav"), decoded));
    EXPECT_EQ(decoded.Rate, c.Source->Rate);
    EXPECT_GE(decoded.Frames(), c.Source->Frames());
    EXPECT_GT(Align(*c.Source, decoded, 0).Correlation, 0.9);
    formats::TMPEGAudio info;
    info.SetFileName(mp3);
    EXPECT_EQ(info.Title(), std::string(c.Name) + ".wav") << "a bare WAV is titled by its name";
  }
}

// The program's output equals what the shell's controller writes with the
// same stored options: a playlist track with its own encoder, format text and
// tags, a compressed WAV, and a WAV named on the command line; for each
// encoder, two jobs at a time (the plug-in encoder's in child processes).
TEST(ConvertThreaded, OutputEqualsTheShellControllersForEveryEncoder) {
  if (!HaveProgram("sox")) {
    GTEST_SKIP() << "sox missing";
  }
  for (TBMMP3EncoderType type : {TBMMP3EncoderType::bmetLameEnc, TBMMP3EncoderType::bmetBladeEnc,
                                 TBMMP3EncoderType::bmetFraunhofer}) {
    SCOPED_TRACE(static_cast<int>(type));
    ShellEnv env;
    env.Installed();
    // Joint stereo stored: a track without an encoder gets it, an added WAV
    // does not (its format text says Stereo).
    StoreOptions(type, true);
    WriteWav(env.Dir.File("a.wav"), MakeSweep(44100, 2, 1.3));
    WriteWav(env.Dir.File("pcm.wav"), MakeSweep(44100, 2, 1.1));
    ASSERT_TRUE(Sox(env.Dir.File("pcm.wav") + " -e ima-adpcm " + env.Dir.File("b.wav")));
    WriteWav(env.Dir.File("d.wav"), MakeSweep(48000, 1, 0.9));
    {
      formats::TM3uListBox list;
      // The track without an encoder comes first: the shell would give a later
      // one the encoder the track before it connected.
      formats::TM3UData b("Bob", "", "", "", false, "", "", "", "", "Other", false);
      list.Add(env.Dir.File("b.wav"), b);
      formats::TM3UData a("Ann", "Alb", "", "", false, "1999", "22050 Hz - Mono - 64 kbps",
                          "Lame MP3 Encoder, Fast Mode", "Rock", "Song", false);
      list.Add(env.Dir.File("a.wav"), a);
      list.SaveToFile(env.Dir.File("session.m3u"));
    }

    auto shell = std::make_unique<shell::TFormBrimShell>();
    shell->FormCreate();
    fs::create_directories(env.Dir.File("by-shell"));
    shell->SetOutputFolder(env.Dir.File("by-shell"));
    shell->LoadSession(env.Dir.File("session.m3u"));
    shell->AddFile(env.Dir.File("d.wav"));
    shell->pbConvertClick();
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] { return !shell->Trigger.IsOpened() && !shell->Batching(); },
        std::chrono::seconds(120)));
    ASSERT_EQ(shell->lbOriginals.Count(), 0) << "the shell converted everything";

    // The shell writes the ID3v1 tag alone by default; --id3v1-only does the same.
    const TRun r = RunConvert({"-j", "2", "--id3v1-only", "-o", env.Dir.File("by-program"),
                               env.Dir.File("session.m3u"), env.Dir.File("d.wav")});
    ASSERT_EQ(r.Status, 0) << r.Output;
    for (const char* name : {"a.mp3", "b.mp3", "d.mp3"}) {
      SCOPED_TRACE(name);
      const std::string mine = ReadFileBytes(env.Dir.File(std::string("by-program/") + name));
      ASSERT_GT(mine.size(), 1000u);
      EXPECT_TRUE(mine == ReadFileBytes(env.Dir.File(std::string("by-shell/") + name)));
    }
    // The track's own encoder and format text were applied, and its tags written.
    const std::string a = env.Dir.File("by-program/a.mp3");
    const TFrameWalk walk = WalkFrames(ReadFileBytes(a));
    EXPECT_EQ(walk.Bitrate, 64);
    EXPECT_EQ(walk.Mode, 3);
    formats::TMPEGAudio info;
    info.SetFileName(a);
    EXPECT_EQ(info.Artist(), "Ann");
    EXPECT_EQ(info.Album(), "Alb");
    EXPECT_EQ(info.Title(), "Song");
    EXPECT_EQ(info.Year(), "1999");
    EXPECT_EQ(info.Genre(), formats::GenreNumber("Rock"));
  }
}

// Files that cannot be converted are reported with their reasons; the others
// are converted and the status is 1.
TEST(ConvertThreaded, BadFilesAreReportedAndTheRestConverted) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::string dir = env.Dir.File("in");
  fs::create_directories(dir);
  WriteWav(dir + "/good1.wav", MakeSweep(44100, 2, 0.5));
  WriteWav(dir + "/good2.wav", MakeSweep(44100, 2, 0.5));
  WriteFileBytes(dir + "/text.wav", "these are not the sounds you are looking for\n");
  WriteFileBytes(dir + "/empty.wav", "");
  WriteWav(dir + "/locked.wav", MakeSweep(44100, 2, 0.5));
  ::chmod((dir + "/locked.wav").c_str(), 0);
  // Root reads any file: the program then runs as nobody.
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    ASSERT_TRUE(HaveProgram("setpriv"));
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    fs::permissions(env.Dir.Path(), fs::perms::all);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(env.Dir.File("registry.reg"), fs::perms::owner_all | fs::perms::others_read);
  }
  const TRun r =
      RunConvert({"-j", "2", "--", dir, dir + "/missing.wav", dir + "/nothing-here/"}, prefix);
  EXPECT_EQ(r.Status, 1) << r.Output;
  EXPECT_TRUE(fs::exists(dir + "/good1.mp3"));
  EXPECT_TRUE(fs::exists(dir + "/good2.mp3"));
  for (const char* bad : {"text", "empty", "locked", "missing"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(fs::exists(dir + "/" + bad + ".mp3"));
  }
  EXPECT_TRUE(Contains(r.Output, "text.wav: not a WAV file")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "empty.wav: not a WAV file")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "locked.wav: Permission denied")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "missing.wav: No such file or directory")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "Converted 2, skipped 0, failed 5 of 7 files")) << r.Output;

  // Usage errors are status 2 and convert nothing.
  const TRun usage = RunConvert({"--bitrate", "100", dir});
  EXPECT_EQ(usage.Status, 2);
  EXPECT_TRUE(Contains(usage.Output, "--help")) << usage.Output;
}

// A plug-in library that lacks its entry points fails each of its files with
// the message the shell shows in its box, inside the report and nowhere else.
TEST(ConvertThreaded, PluginLibraryWithoutItsEntryPointsFailsItsFiles) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetFraunhofer);
  ASSERT_TRUE(env.Reg().WriteString(encoders::kBrimRegistryKey, encoders::kFhgEncoderValue,
                                    "bladeenc.dll"));
  WriteWav(env.Dir.File("a.wav"), MakeSweep(44100, 2, 0.2));
  const TRun r = RunConvert({env.Dir.File("a.wav")});
  EXPECT_EQ(r.Status, 1) << r.Output;
  EXPECT_FALSE(fs::exists(env.Dir.File("a.mp3")));
  EXPECT_TRUE(
      Contains(r.Output, "a.wav: the encoder library bladeenc.so could not be loaded from "))
      << r.Output;
  EXPECT_TRUE(Contains(r.Output, ": Brimla MP3 Encoder failed to load the file bladeenc.dll. "
                                 "Please reinstall Brimla MP3 Encoder."))
      << r.Output;
  EXPECT_FALSE(Contains(r.Output, "error: ")) << r.Output;
}

// An existing MP3 is refused by default (a skip), skipped and listed with
// --skip-existing, replaced with --overwrite.
TEST(ConvertThreaded, ExistingFilesAreRefusedSkippedOrReplaced) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  WriteWav(env.Dir.File("a.wav"), MakeSweep(44100, 2, 0.5));
  WriteWav(env.Dir.File("b.wav"), MakeSweep(44100, 2, 0.5));
  WriteFileBytes(env.Dir.File("a.mp3"), "keep me");
  const std::string list = env.Dir.File("list.m3u");

  TRun r = RunConvert({env.Dir.File("a.wav"), env.Dir.File("b.wav"), "--playlist", list});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(ReadFileBytes(env.Dir.File("a.mp3")), "keep me");
  EXPECT_TRUE(Contains(r.Output, "skipped   " + env.Dir.File("a.wav") + ": exists already"))
      << r.Output;
  EXPECT_TRUE(Contains(r.Output, "--overwrite")) << r.Output;
  EXPECT_EQ(PlaylistPaths(list), std::vector<std::string>{env.Dir.File("b.mp3")});

  fs::remove(env.Dir.File("b.mp3"));
  r = RunConvert(
      {"--skip-existing", env.Dir.File("a.wav"), env.Dir.File("b.wav"), "--playlist", list});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(ReadFileBytes(env.Dir.File("a.mp3")), "keep me");
  EXPECT_EQ(PlaylistPaths(list),
            (std::vector<std::string>{env.Dir.File("a.mp3"), env.Dir.File("b.mp3")}))
      << "resuming lists the files kept";
  EXPECT_FALSE(Contains(r.Output, "skipped   ")) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "Converted 1, skipped 1, failed 0 of 2 files")) << r.Output;

  r = RunConvert({"--overwrite", env.Dir.File("a.wav")});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_GT(WalkFrames(ReadFileBytes(env.Dir.File("a.mp3"))).Frames, 10u);

  // Two sources that would write one MP3: the second is refused.
  fs::create_directories(env.Dir.File("x"));
  WriteWav(env.Dir.File("x/a.WAV"), MakeSweep(44100, 2, 0.3));
  r = RunConvert(
      {"--overwrite", "-o", env.Dir.File("y"), env.Dir.File("a.wav"), env.Dir.File("x/a.WAV")});
  EXPECT_EQ(r.Status, 1) << r.Output;
  EXPECT_TRUE(Contains(r.Output, "same output file as")) << r.Output;
}

// Names with quotes, spaces, ";", a leading "-", "$(...)" and non-ASCII come
// out under their own names, encoding and decoding (through lame) alike, and
// no name is ever run as a command.
TEST(ConvertThreaded, HostileNamesComeOutUnderTheirOwnNames) {
  if (!HaveProgram("lame")) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::vector<std::string> names = {"it's \"quoted\"", "semi; touch pwned", "-leading dash",
                                          "$(touch pwned2)", "ünïcödé ☃ \x1b[31m"};
  fs::create_directories(env.Dir.File("in"));
  for (const auto& n : names) {
    WriteWav(env.Dir.File("in/" + n + ".wav"), MakeSweep(44100, 2, 0.4));
  }
  // Relative names, as a user types them; a leading dash after "--".
  WriteWav(env.Dir.File("-solo.wav"), MakeSweep(44100, 1, 0.4));
  TRun r = RunConvert({"-j", "2", "-o", "out", "in", "--", "-solo.wav"});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(r.Output.find('\x1b'), std::string::npos) << "control characters are not printed";
  EXPECT_GT(WalkFrames(ReadFileBytes(env.Dir.File("out/-solo.mp3"))).Frames, 5u);
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    EXPECT_GT(WalkFrames(ReadFileBytes(env.Dir.File("out/" + n + ".mp3"))).Frames, 5u);
  }
  r = RunConvert({"--decode", "-j", "2", "-o", "back", "out"});
  std::error_code ec;
  EXPECT_EQ(r.Status, 0) << r.Output;
  for (const auto& n : names) {
    SCOPED_TRACE(n);
    const std::string wav = env.Dir.File("back/" + n + ".wav");
    EXPECT_TRUE(shell::IsRiffWaveFile(wav));
    EXPECT_GT(fs::file_size(wav, ec), 40000u);
  }
  EXPECT_FALSE(fs::exists(env.Dir.File("pwned")));
  EXPECT_FALSE(fs::exists(env.Dir.File("pwned2")));
  EXPECT_FALSE(fs::exists(env.Dir.File("out/pwned")));
  EXPECT_TRUE(fs::exists(env.Dir.File("back/-solo.wav")));
}

// Ctrl+C in the middle: the jobs stop, no partial MP3 is left, the playlist
// lists exactly the files that finished, and the status is 130.
TEST(ConvertThreaded, InterruptLeavesNoPartialFile) {
  if (!HaveProgram("lame")) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  fs::create_directories(env.Dir.File("in"));
  const TPcm first = MakeSweep(44100, 2, 1.0);
  WriteWav(env.Dir.File("in/0-short.wav"), first);
  for (int i = 1; i <= 4; ++i) {
    WriteWav(env.Dir.File("in/" + std::to_string(i) + "-long.wav"), MakeSweep(44100, 2, 60.0));
  }
  const std::string log = env.Dir.File("log.txt");
  const pid_t pid = StartConvert({"-j", "2", "-o", env.Dir.File("out"), "--playlist",
                                  env.Dir.File("done.m3u"), env.Dir.File("in")},
                                 log);
  ASSERT_GT(pid, 0);
  // Wait until the short file is done and a long one is under way.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::error_code ec;
  auto underWay = [&] {
    return Contains(ReadFileBytes(log), "0-short.wav -> ") &&
           fs::file_size(env.Dir.File("out/1-long.mp3"), ec) > 20000 && !ec;
  };
  while (std::chrono::steady_clock::now() < until && !underWay()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(underWay()) << ReadFileBytes(log);
  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitChild(pid), 130) << ReadFileBytes(log);
  const std::vector<std::string> listed = PlaylistPaths(env.Dir.File("done.m3u"));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), env.Dir.File("out/0-short.mp3"));
  // Whatever is on disk is whole and listed; what is not listed is gone.
  for (const auto& entry : fs::directory_iterator(env.Dir.File("out"))) {
    const std::string p = entry.path().string();
    SCOPED_TRACE(p);
    EXPECT_NE(std::find(listed.begin(), listed.end(), p), listed.end());
  }
  EXPECT_LT(listed.size(), 5u) << "the interrupt came before the end";
  TPcm decoded;
  ASSERT_TRUE(DecodeWithLame(env.Dir.File("out/0-short.mp3"), env.Dir.File("d.wav"), decoded));
  EXPECT_GE(decoded.Frames(), first.Frames());
  EXPECT_TRUE(Contains(ReadFileBytes(log), "Stopped:")) << ReadFileBytes(log);
}
