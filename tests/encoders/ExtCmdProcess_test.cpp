// The command runner: progress, one program after the other, programs that
// cannot start; decoding through lame.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include <sys/stat.h>

#include "ShellModelSupport.h"
#include "encoders/ExtCmdProcess.h"
#include "formats/M3UData.h"
#include "formats/M3UListBox.h"
#include "platform/MainThread.h"
#include "platform/Process.h"

using namespace brimla;
using namespace brimla::encoders;
using brimla::test::ReadFileBytes;
using brimla::test::ShellModelEnv;
using brimla::test::WriteFileBytes;
using namespace std::chrono_literals;

namespace {

// The file is written first because chmod needs one that exists. Mode 0755 lets a script with a #!
// line be started by its path alone.
void WriteExecutable(const std::string& Path, const std::string& Text) {
  WriteFileBytes(Path, Text);
  ::chmod(Path.c_str(), 0755);
}

// A program standing in for lame that writes its arguments, one per line.
void WriteArgvLogger(const std::string& Path, const std::string& Log) {
  // The brackets keep spaces and empty arguments visible in the log, and the closing "end"
  // separates one start from the next, since both redirections append. Log is put into the script
  // between single quotes, so its path must not contain a single quote.
  WriteExecutable(Path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + Log +
                            "'\necho end >> '" + Log + "'\n");
}

void Put16(std::string& S, uint16_t V) {
  S += static_cast<char>(V & 0xff);
  S += static_cast<char>(V >> 8);
}
// Low half first, and in Put16 low byte first, as WAVE fields are little-endian: 44100 is 0xAC44
// and comes out as 44 AC 00 00.
void Put32(std::string& S, uint32_t V) {
  Put16(S, static_cast<uint16_t>(V & 0xffff));
  Put16(S, static_cast<uint16_t>(V >> 16));
}

// Half a second of a 440 Hz tone, 44100 Hz 16-bit stereo.
std::string ToneWav() {
  const uint32_t frames = 22050;
  std::string data;
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    Put16(data, static_cast<uint16_t>(v));
    Put16(data, static_cast<uint16_t>(v));
  }
  std::string w = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
  // the data header make 36. The tone has 22050 * 4 = 88200 bytes of samples, so the field holds
  // 88236.
  Put32(w, static_cast<uint32_t>(36 + data.size()));
  w += "WAVEfmt ";
  // A PCM fmt chunk is 16 bytes long. Its byte rate (44100 * 4 = 176400) and its 4 bytes a frame
  // must agree with the two 16-bit samples written for each frame above.
  Put32(w, 16);
  Put16(w, 1);
  Put16(w, 2);
  Put32(w, 44100);
  Put32(w, 44100 * 4);
  Put16(w, 4);
  Put16(w, 16);
  w += "data";
  Put32(w, static_cast<uint32_t>(data.size()));
  return w + data;
}

// Line serves as the list text and as the entry's track line; Path is the folder wanted for the
// output. With an empty Path the commands fall back to the output folder given by the caller.
void AddTrack(formats::TM3uListBox& List, const std::string& Line, const std::string& Path) {
  formats::TM3UData entry("", "", Path, "", false, "", "", "", "", Line, false);
  List.Add(Line, entry);
}

} // namespace

TEST(ExtCmdProcess, RoundedPercentHalvesToEven) {
  struct Case {
    int64_t Part, Total;
    int Want;
  };
  // Exact halves decide the rounding rule: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38,
  // 1/200 is 0.5 and gives 0, 3/200 is 1.5 and gives 2. A Total of 0 gives 0 instead of dividing.
  const Case cases[] = {{1, 3, 33}, {2, 3, 67},  {3, 3, 100},   {1, 8, 12},  {3, 8, 38},
                        {5, 8, 62}, {1, 200, 0}, {3, 200, 2},   {1, 1, 100}, {0, 5, 0},
                        {1, 0, 0},  {7, 7, 100}, {1, 40000, 0}, {1, 2, 50}};
  for (const auto& c : cases) {
    EXPECT_EQ(RoundedPercent(c.Part, c.Total), c.Want) << c.Part << "/" << c.Total;
  }
}

TEST(ExtCmdProcess, SplitsTrackLines) {
  struct Case {
    const char* Line;
    const char *Folder, *File, *Base, *Ext;
  };
  // The extension is cut at the last dot of the file name only, so "a.b.wav" keeps "a.b" as its
  // base and the dot in "/dir.wav/track" belongs to the folder.
  const Case cases[] = {
      {"/music/a.b.wav", "/music", "a.b.wav", "a.b", "wav"},
      {"/m/x.wav", "/m", "x.wav", "x", "wav"},
      {"/a.wv", "", "", "", ""}, // 5 characters or fewer: nothing
      {"/dir.wav/track", "/dir.wav", "track", "track", ""},
      {"plain.mp3", "", "plain.mp3", "plain", "mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    const auto p = SplitTrackLine(c.Line);
    EXPECT_EQ(p.Folder, c.Folder);
    EXPECT_EQ(p.FileName, c.File);
    EXPECT_EQ(p.BaseName, c.Base);
    EXPECT_EQ(p.Extension, c.Ext);
  }
  // A name that starts with a dash would be read as an option by the program; "./" in front names
  // the same file. A path with a folder before the dash needs nothing.
  EXPECT_EQ(PathArgument("-x.wav"), "./-x.wav");
  EXPECT_EQ(PathArgument("/a/-x.wav"), "/a/-x.wav");
}

TEST(ExtCmdProcess, DecodeCommandsAndFolders) {
  ShellModelEnv env;
  const std::string blocker = env.Dir.File("file.txt");
  // A plain file cannot hold a folder, so making one below it fails whatever rights the test runs
  // with.
  WriteFileBytes(blocker, "x");
  formats::TM3uListBox list;
  AddTrack(list, "/music/a.b.mp3", env.Dir.File("made/deep"));
  AddTrack(list, "/a.mp", "");                  // 5 characters: no base name
  AddTrack(list, "-dash.mp3", blocker + "/no"); // Path cannot be made: output folder
  const std::string out = env.Dir.File("out");
  std::vector<std::string> errors;
  const TErrorEvent collect = [&](const std::string& Text) { errors.push_back(Text); };
  const TCommandList cmds = BuildDecodeCommands(list, out, "/x/lame", collect);
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], (TCommand{"/x/lame", "--mp3input", "--decode", "/music/a.b.mp3",
                               env.Dir.File("made/deep") + "/a.b.wav"}));
  EXPECT_TRUE(std::filesystem::is_directory(env.Dir.File("made/deep")));
  EXPECT_EQ(cmds[1], (TCommand{"/x/lame", "--mp3input", "--decode", "/a.mp", out + "/.wav"}));
  EXPECT_TRUE(std::filesystem::is_directory(out));
  // Only the source needs "./": the output path already starts with its folder. Falling back from
  // a track's own Path to the output folder counts as no error, which is why errors is still empty
  // below.
  EXPECT_EQ(cmds[2],
            (TCommand{"/x/lame", "--mp3input", "--decode", "./-dash.mp3", out + "/-dash.wav"}));
  EXPECT_TRUE(errors.empty());

  // An output folder that cannot be made is reported, and the command kept.
  const TCommandList bad = BuildDecodeCommands(list, blocker + "/sub", "/x/lame", collect);
  EXPECT_EQ(bad.size(), 3u);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "The program cant create or find the \"" + blocker + "/sub\" directory");
  EXPECT_TRUE(env.Boxes.empty()) << "the caller shows the message";
}

TEST(ExtCmdProcessThreaded, RunsOneAfterTheOtherWithProgress) {
  ShellModelEnv env;
  const std::string log = env.Dir.File("log");
  TExternalCommandRunner runner(kRunMinimized);
  std::vector<int> overall, file;
  int closes = 0;
  runner.OnOverallProgress = [&](int P) { overall.push_back(P); };
  runner.OnFileProgress = [&](int P) { file.push_back(P); };
  runner.OnClose = [&] { ++closes; };
  // The first is slow: the second must still come after it.
  runner.Run({{"/bin/sh", "-c", "sleep 0.3; echo 1 >> '" + log + "'"},
              {"/bin/sh", "-c", "echo 2 >> '" + log + "'"},
              {env.Dir.File("no-such-program")},
              {"/bin/sh", "-c", "echo 3 >> '" + log + "'"}});
  EXPECT_TRUE(runner.Showing());
  ASSERT_TRUE(runner.WaitUntilClosed(30s));
  EXPECT_EQ(ReadFileBytes(log), "1\n2\n3\n");
  // Four commands make steps of 25 points. The one that cannot start counts as a step too,
  // otherwise the run would not reach 100.
  EXPECT_EQ(overall, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(file, std::vector<int>{100});
  EXPECT_EQ(runner.OverallProgress(), 100);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(runner.Showing());
  // A program that cannot start is skipped; the run ends with one message
  // that names it and says why.
  ASSERT_EQ(runner.Failures().size(), 1u);
  const std::string text = runner.FailureText();
  EXPECT_NE(text.find(env.Dir.File("no-such-program")), std::string::npos) << text;
  EXPECT_NE(text.find("could not be started"), std::string::npos) << text;
  EXPECT_TRUE(env.Boxes.empty()) << "the runner's window shows the message";

  // Runs again, and an empty list closes at once.
  runner.Run({});
  ASSERT_TRUE(runner.WaitUntilClosed(30s));
  EXPECT_EQ(closes, 2);

  // A command line as text is split by quoting rules, never by a shell.
  const std::string out = env.Dir.File("q");
  // The text splits into /bin/sh, -c, the script and "a b; c". The shell hands that last argument
  // to the script as $0, so its semicolon stays data.
  EXPECT_TRUE(RunCommand("/bin/sh -c \"printf %s \\\"$0\\\" > '" + out + "'\" \"a b; c\"", 0));
  EXPECT_EQ(ReadFileBytes(out), "a b; c");
  EXPECT_FALSE(RunCommand(TCommand{env.Dir.File("none")}, 0));
}

TEST(ExtCmdProcessThreaded, MessagesAfterTheRunnerIsGoneAreDropped) {
  ShellModelEnv env;
  bool closed = false;
  {
    // The runner dies at the end of the inner scope, before the queue is worked off; closed lives
    // outside it, so a late OnClose would still be seen.
    TExternalCommandRunner runner;
    runner.OnClose = [&] { closed = true; };
    runner.Run({{"/bin/true"}, {"/bin/true"}});
  } // waits for the thread; its messages are still queued
  platform::MainThread::ProcessMessages();
  EXPECT_FALSE(closed);
}

TEST(ExtCmdProcessThreaded, DecodesThroughLame) {
  if (!brimla::test::HaveProgram("lame")) {
    GTEST_SKIP() << "lame is not installed";
  }
  ShellModelEnv env;
  const std::string wav = env.Dir.File("in put.wav"), mp3 = env.Dir.File("in put.mp3");
  WriteFileBytes(wav, ToneWav());
  ASSERT_EQ(brimla::test::RunShell("lame --quiet '" + wav + "' '" + mp3 + "'"), 0);
  // Nothing in the system folder: the lame on PATH is used.
  EXPECT_EQ(FindLameProgram(), platform::FindExecutable("lame"));

  formats::TM3uListBox list;
  // One source goes to two folders: the entry's own Path here, and the output folder for the next
  // entry, whose Path is empty.
  AddTrack(list, mp3, env.Dir.File("decoded/here"));
  AddTrack(list, mp3, "");
  // Created with another mode than the one expected below, to show that StartDecode sets
  // kRunHidden itself.
  TExternalCommandRunner runner(kRunNormal);
  int notices = 0;
  ASSERT_TRUE(StartDecode(list, env.Dir.File("out"), runner, [&] { ++notices; }));
  EXPECT_EQ(runner.RunMode, kRunHidden);
  EXPECT_EQ(list.Count(), 0);
  ASSERT_TRUE(runner.WaitUntilClosed(120s));
  for (const std::string& out :
       {env.Dir.File("decoded/here/in put.wav"), env.Dir.File("out/in put.wav")}) {
    SCOPED_TRACE(out);
    const std::string bytes = ReadFileBytes(out);
    // 44 bytes are the header; half a second of tone is about 88200 bytes of samples, so 10000 is
    // a loose lower bound.
    ASSERT_GT(bytes.size(), 44u + 10000u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  }
  EXPECT_EQ(notices, 0);
  EXPECT_TRUE(env.Boxes.empty());
}

TEST(ExtCmdProcessThreaded, LameInTheSystemFolderComesFirst) {
  ShellModelEnv env;
  const std::string log = env.Dir.File("argv");
  const std::string hostile = env.Dir.File("a \"b\" c; rm x $2.mp3");
  formats::TM3uListBox list;
  AddTrack(list, hostile, "");
  TExternalCommandRunner runner;

  // Missing everywhere: the notice once, then the information text.
  {
    // PATH names a folder without programs, so a lame installed on the machine cannot be found.
    test::ScopedEnv path("PATH", env.Dir.File("empty-path"));
    int notices = 0;
    try {
      StartDecode(list, env.Dir.File("out"), runner, [&] { ++notices; });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "The file \"" + env.SystemDir() + "/lame\" could not be found!.");
    }
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(env.Boxes.empty());
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(runner.Showing());

    // The notice's steps put the program in place: decoding goes on.
    env.Boxes.clear();
    // StartDecode looks for the program again after the notice returns, so the script installed by
    // the notice is the one that runs. It gets by with commands that common shells have built in,
    // as PATH is still replaced here.
    ASSERT_TRUE(StartDecode(list, env.Dir.File("out"), runner,
                            [&] { WriteArgvLogger(env.SystemDir() + "/lame", log); }));
    // PATH goes back only once the runner's thread no longer starts programs.
    ASSERT_TRUE(runner.WaitUntilClosed(30s));
  }
  EXPECT_EQ(FindLameProgram(), env.SystemDir() + "/lame");
  // Quotes, semicolon and $2 arrive unchanged inside one argument, and only the last extension is
  // swapped for wav.
  EXPECT_EQ(ReadFileBytes(log), "[--mp3input]\n[--decode]\n[" + hostile + "]\n[" +
                                    env.Dir.File("out") + "/a \"b\" c; rm x $2.wav]\nend\n");
  EXPECT_TRUE(env.Boxes.empty());
  EXPECT_EQ(list.Count(), 0);
}
