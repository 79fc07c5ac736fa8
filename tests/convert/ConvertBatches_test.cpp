// brimla-convert for large collections: shards run by GNU parallel, runs
// killed and resumed, progress as JSON lines, ID3v2.4 tags read back by
// TagLib and mediainfo, ReplayGain checked against loudgain, and a source
// folder that changes while the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "../encoders/EncoderTestSupport.h"
#include "../shell/ShellTestSupport.h"
#include "ConvertTestSupport.h"
#include "formats/M3UListBox.h"
#include "formats/MPGTools.h"
#include "platform/MainThread.h"
#include "shell/BrimShell.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::test;
namespace fs = std::filesystem;
using encoders::TBMMP3EncoderType;

namespace {

// A sweep at a given level, so that files differ in loudness.
TPcm Scaled(TPcm Pcm, double Gain) {
  for (auto& s : Pcm.Samples) {
    s = static_cast<int16_t>(std::lround(s * Gain));
  }
  return Pcm;
}

// The lines of Text that hold Part.
std::vector<std::string> LinesWith(const std::string& Text, const std::string& Part) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);) {
    if (Contains(line, Part)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The files below Folder whose name starts with a dot (the hidden outputs).
std::vector<std::string> HiddenFiles(const std::string& Folder) {
  std::vector<std::string> hidden;
  for (const auto& [name, bytes] : FilesUnder(Folder)) {
    if (fs::path(name).filename().string()[0] == '.') {
      hidden.push_back(name);
    }
  }
  return hidden;
}

// Ten files in two folders, a second apart in length.
void WriteCollection(const std::string& In) {
  fs::create_directories(In + "/one");
  fs::create_directories(In + "/two");
  for (int i = 0; i < 10; ++i) {
    const std::string folder = i < 5 ? "/one/" : "/two/";
    WriteWav(In + folder + "t" + std::to_string(i) + ".wav",
             Scaled(MakeSweep(44100, 2, 1.0 + 0.2 * i), 0.3 + 0.06 * i));
  }
}

} // namespace

// Four shards started by GNU parallel, two at a time, write exactly the
// files of one run without shards, byte for byte; the file that fails is
// reported by one shard only, and that shard's status is 1.
TEST(ConvertThreaded, ShardsRunByParallelMakeTheFilesOfOneRun) {
  if (!HaveProgram("parallel")) {
    GTEST_SKIP() << "GNU parallel missing";
  }
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::string in = env.Dir.File("in");
  WriteCollection(in);
  WriteFileBytes(in + "/two/broken.wav", "RIFF, but not really");

  const TRun whole = RunConvert({"-r", "-j", "2", "-o", env.Dir.File("whole"), in});
  EXPECT_EQ(whole.Status, 1) << whole.Output;

  const std::string log = env.Dir.File("shards.log");
  const int status =
      RunShell("parallel -j 2 --will-cite " + kConvertProgram + " --json -r -j 1 --shard {}/4 -o " +
               env.Dir.File("sharded") + " " + in + " ::: 1 2 3 4 > " + log + " 2>&1");
  const std::string json = ReadFileBytes(log);
  EXPECT_EQ(status, 1) << "parallel counts the one shard that failed\n" << json;

  const auto expected = FilesUnder(env.Dir.File("whole"));
  EXPECT_EQ(expected.size(), 10u);
  EXPECT_TRUE(FilesUnder(env.Dir.File("sharded")) == expected);
  // Every file once, in one shard; every shard had its share.
  EXPECT_EQ(LinesWith(json, "\"event\":\"done\"").size(), 10u) << json;
  EXPECT_EQ(LinesWith(json, "broken.wav").size(), 1u) << json;
  EXPECT_EQ(LinesWith(json, "\"event\":\"failed\"").size(), 1u) << json;
  for (const char* shard : {"1/4", "2/4", "3/4", "4/4"}) {
    EXPECT_EQ(LinesWith(json, std::string("\"shard\":\"") + shard + "\"").size(), 1u) << shard;
  }
  const std::vector<std::string> done = LinesWith(json, "\"event\":\"done\"");
  for (int i = 0; i < 10; ++i) {
    const std::string name = "/t" + std::to_string(i) + ".wav\"";
    EXPECT_EQ(std::count_if(done.begin(), done.end(),
                            [&](const std::string& L) { return Contains(L, name); }),
              1)
        << name;
  }
}

// A run killed with SIGKILL at random moments five times, resumed each time,
// never leaves a file under a final name that differs from what an
// uninterrupted run writes, and in the end writes exactly those files, with
// no hidden file left over. With album gain, so that whole albums wait.
TEST(ConvertThreaded, KilledRunsResumeToTheFilesOfAnUninterruptedRun) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::string in = env.Dir.File("in");
  WriteCollection(in);
  const std::vector<std::string> common = {"-q", "-r", "-j", "2", "--replaygain", "album"};
  auto args = [&](const std::string& Out, bool Resume) {
    std::vector<std::string> a = common;
    if (Resume) {
      a.push_back("--resume");
    }
    a.insert(a.end(), {"-o", Out, in});
    return a;
  };
  const auto refStart = std::chrono::steady_clock::now();
  const TRun ref = RunConvert(args(env.Dir.File("ref"), false));
  const auto refTime = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - refStart);
  ASSERT_EQ(ref.Status, 0) << ref.Output;
  const auto expected = FilesUnder(env.Dir.File("ref"));
  ASSERT_EQ(expected.size(), 10u);

  // Kills within the first half of what a whole run takes on this machine
  // now: a fast machine finishes early, a loaded one late, and a fixed
  // span of delays would miss the run on either.
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const int span = static_cast<int>(std::max<std::chrono::milliseconds::rep>(refTime.count(), 40));
  std::uniform_int_distribution<int> delay(span / 20, span / 2);
  const std::string out = env.Dir.File("out");
  int killedWhileRunning = 0;
  for (int round = 0; round < 5; ++round) {
    const pid_t pid = StartConvert(args(out, true), env.Dir.File("run.log"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(pid, SIGKILL);
    killedWhileRunning += WaitChild(pid) == 128 + SIGKILL ? 1 : 0;
    for (const auto& [name, bytes] : FilesUnder(out)) {
      if (fs::path(name).filename().string()[0] == '.') {
        continue; // a hidden file of the killed run
      }
      SCOPED_TRACE(name);
      ASSERT_EQ(expected.count(name), 1u);
      EXPECT_TRUE(bytes == expected.at(name)) << "a file under its final name is whole";
    }
  }
  EXPECT_GT(killedWhileRunning, 0) << "at least one kill came while the run was going on";
  const TRun last = RunConvert(args(out, true));
  EXPECT_EQ(last.Status, 0) << last.Output;
  EXPECT_TRUE(FilesUnder(out) == expected);
  EXPECT_TRUE(HiddenFiles(out).empty());
}

// --json: one object per line, in order; a file's start before its end; the
// bytes of a done file are its size; failures and skips carry their reasons.
TEST(ConvertThreaded, JsonLinesTellEveryFile) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::string in = env.Dir.File("in");
  fs::create_directories(in);
  WriteWav(in + "/a.wav", MakeSweep(44100, 2, 0.6));
  WriteWav(in + "/b \"q\".wav", MakeSweep(44100, 1, 0.4));
  WriteWav(in + "/kept.wav", MakeSweep(44100, 1, 0.4));
  WriteFileBytes(in + "/kept.mp3", "mine");
  WriteFileBytes(in + "/junk.wav", "junk");
  const TRun r = RunConvert({"--json", "-j", "2", in});
  EXPECT_EQ(r.Status, 1) << r.Output;
  std::istringstream lines(r.Output);
  std::vector<std::string> all;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_TRUE(l.front() == '{' && l.back() == '}') << l;
    all.push_back(l);
  }
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(Contains(all.front(), "\"event\":\"begin\"")) << all.front();
  EXPECT_TRUE(Contains(all.back(), "\"event\":\"summary\",\"files\":4,\"converted\":2,"
                                   "\"skipped\":1,\"failed\":1"))
      << all.back();
  EXPECT_EQ(LinesWith(r.Output, "\"event\":\"started\"").size(), 2u);
  for (const std::string name : {"a", "b \\\"q\\\""}) {
    SCOPED_TRACE(name);
    const std::string file = "\"file\":" + std::string("\"") + in + "/" + name + ".wav\"";
    size_t started = all.size(), done = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
      if (Contains(all[i], file)) {
        (Contains(all[i], "\"started\"") ? started : done) = i;
      }
    }
    ASSERT_LT(done, all.size());
    EXPECT_LT(started, done);
    std::string mp3 = in + "/" + (name == "a" ? "a" : "b \"q\"") + ".mp3";
    EXPECT_TRUE(Contains(all[done], "\"bytes\":" + std::to_string(fs::file_size(mp3)) + "}"))
        << all[done];
    EXPECT_TRUE(Contains(all[done], "\"seconds\":")) << all[done];
  }
  EXPECT_EQ(LinesWith(r.Output, "{\"event\":\"failed\",\"file\":\"" + in +
                                    "/junk.wav\",\"reason\":\"not a WAV file\"}")
                .size(),
            1u)
      << r.Output;
  EXPECT_EQ(LinesWith(r.Output, "\"event\":\"skipped\"").size(), 1u) << r.Output;
  EXPECT_EQ(ReadFileBytes(in + "/kept.mp3"), "mine");
}

// Titles of 200 characters, UTF-8 names and hostile file names come back
// whole from the ID3v2.4 tag, read by TagLib and by mediainfo, with the
// track number from the playlist's order; the ID3v1 tag and the frames are
// the bytes --id3v1-only writes, behind the ID3v2 tag.
TEST(ConvertThreaded, TagsAreReadBackByTagLibAndMediainfo) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  // 200 characters, many of them more than one byte long.
  const std::vector<std::string> pieces = {"Ü", "n", "ï", "c", "ö", "d", "é", " ", "☃", " ", "ソ"};
  std::string longTitle;
  for (size_t i = 0; i < 200; ++i) {
    longTitle += pieces[i % pieces.size()];
  }
  const std::string hostile = "it's \"quoted\"; $(touch pwned) ü";
  WriteWav(env.Dir.File("first.wav"), MakeSweep(44100, 2, 0.5));
  WriteWav(env.Dir.File("second.wav"), MakeSweep(44100, 1, 0.5));
  WriteWav(env.Dir.File(hostile + ".wav"), MakeSweep(44100, 2, 0.5));
  {
    formats::TM3uListBox list;
    formats::TM3UData first("Ádám Æthelstan – ソニー",
                            "Album — with a long name of forty-odd chars", "", "", false, "1987",
                            "", "", "Jazz", longTitle, false);
    formats::TM3UData second("Bob", "", "", "", false, "", "", "", "", "Second", false);
    list.Add(env.Dir.File("first.wav"), first);
    list.Add(env.Dir.File("second.wav"), second);
    list.SaveToFile(env.Dir.File("list.m3u"));
  }
  const std::vector<std::string> inputs = {env.Dir.File("list.m3u"),
                                           env.Dir.File(hostile + ".wav")};
  std::vector<std::string> args = {"-o", env.Dir.File("both")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  TRun r = RunConvert(args);
  ASSERT_EQ(r.Status, 0) << r.Output;
  args = {"--id3v1-only", "-o", env.Dir.File("v1")};
  args.insert(args.end(), inputs.begin(), inputs.end());
  r = RunConvert(args);
  ASSERT_EQ(r.Status, 0) << r.Output;

  const std::string first = env.Dir.File("both/first.mp3");
  auto tags = ReadId3v2(first);
  EXPECT_EQ(tags["TIT2"], longTitle);
  EXPECT_EQ(tags["TPE1"], "Ádám Æthelstan – ソニー");
  EXPECT_EQ(tags["TALB"], "Album — with a long name of forty-odd chars");
  EXPECT_EQ(tags["TDRC"], "1987");
  EXPECT_EQ(tags["TCON"], "Jazz");
  EXPECT_EQ(tags["TRCK"], "1");
  tags = ReadId3v2(env.Dir.File("both/second.mp3"));
  EXPECT_EQ(tags["TRCK"], "2");
  EXPECT_EQ(tags.count("TDRC"), 0u) << "no year given: none written";
  tags = ReadId3v2(env.Dir.File("both/" + hostile + ".mp3"));
  EXPECT_EQ(tags["TIT2"], hostile + ".wav");
  // A file name need not be UTF-8: the stray byte alone is replaced.
  WriteWav(env.Dir.File("odd\xff byte.wav"), MakeSweep(44100, 1, 0.3));
  r = RunConvert({"--json", env.Dir.File("odd\xff byte.wav")});
  EXPECT_EQ(r.Status, 0) << r.Output;
  EXPECT_EQ(ReadId3v2(env.Dir.File("odd\xff byte.mp3"))["TIT2"], "odd\xEF\xBF\xBD byte.wav");
  EXPECT_TRUE(Contains(r.Output, "odd\xEF\xBF\xBD byte.mp3\",\"seconds\"")) << r.Output;
  EXPECT_EQ(tags.count("TRCK"), 0u) << "a WAV outside a playlist has no track number";
  EXPECT_FALSE(fs::exists(env.Dir.File("pwned")));
  EXPECT_TRUE(ReadId3v2(env.Dir.File("v1/first.mp3")).empty());

  // The ID3v2 tag stands in front of what --id3v1-only writes, unchanged.
  for (const std::string& name : std::vector<std::string>{"first", "second", hostile}) {
    SCOPED_TRACE(name);
    const std::string both = ReadFileBytes(env.Dir.File("both/" + name + ".mp3"));
    const std::string v1 = ReadFileBytes(env.Dir.File("v1/" + name + ".mp3"));
    ASSERT_GT(both.size(), v1.size());
    EXPECT_EQ(both.compare(0, 3, "ID3"), 0);
    EXPECT_EQ(both[3], 4) << "ID3v2.4";
    EXPECT_TRUE(both.substr(both.size() - v1.size()) == v1);
    formats::TMPEGAudio info;
    info.SetFileName(env.Dir.File("both/" + name + ".mp3"));
    EXPECT_EQ(info.Header(), "TAG");
  }

  if (!HaveProgram("mediainfo")) {
    GTEST_SKIP() << "mediainfo missing";
  }
  std::string seen;
  ASSERT_EQ(RunShell("mediainfo --Inform='General;%Track%|%Performer%|%Album%|%Recorded_Date%|"
                     "%Genre%|%Track/Position%' '" +
                         first + "'",
                     &seen),
            0);
  EXPECT_EQ(seen, longTitle + "|Ádám Æthelstan – ソニー|Album — with a long name of forty-odd "
                              "chars|1987|Jazz|1\n");
}

// ReplayGain as loudgain measures the MP3s (track and album gain within
// 0.1 dB, peaks close), in the text form players read; track mode writes no
// album values.
TEST(ConvertThreaded, ReplayGainAgreesWithLoudgain) {
  if (!HaveProgram("loudgain")) {
    GTEST_SKIP() << "loudgain missing";
  }
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::string in = env.Dir.File("in");
  fs::create_directories(in);
  WriteWav(in + "/loud.wav", Scaled(MakeSweep(44100, 2, 6.0), 0.9));
  WriteWav(in + "/quiet.wav", Scaled(MakeSweep(44100, 2, 5.0), 0.1));
  WriteWav(in + "/mono48.wav", Scaled(MakeSweep(48000, 1, 4.0), 0.5));
  TRun r = RunConvert({"-q", "-j", "2", "--replaygain", "album", "-o", env.Dir.File("album"), in});
  ASSERT_EQ(r.Status, 0) << r.Output;
  r = RunConvert({"-q", "-j", "2", "--replaygain", "track", "-o", env.Dir.File("track"), in});
  ASSERT_EQ(r.Status, 0) << r.Output;

  std::string table;
  ASSERT_EQ(RunShell("cd '" + env.Dir.File("album") +
                         "' && loudgain -q -a -O loud.mp3 mono48.mp3 quiet.mp3 2>/dev/null",
                     &table),
            0);
  // File, loudness, range, true peak, ..., gain: one row a file, then Album.
  std::map<std::string, std::pair<double, double>> reference; // gain, peak
  std::istringstream rows(table);
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> cells;
    std::istringstream cellsIn(row);
    for (std::string c; std::getline(cellsIn, c, '\t');) {
      cells.push_back(c);
    }
    if (cells.size() >= 9 && cells[0] != "File") {
      reference[cells[0]] = {std::atof(cells[8].c_str()), std::atof(cells[3].c_str())};
    }
  }
  ASSERT_EQ(reference.size(), 4u) << table;
  const double albumGain = reference["Album"].first;
  for (const char* name : {"loud", "quiet", "mono48"}) {
    SCOPED_TRACE(name);
    auto tags = ReadId3v2(env.Dir.File(std::string("album/") + name + ".mp3"));
    const std::string gain = tags["TXXX:REPLAYGAIN_TRACK_GAIN"];
    const std::string peak = tags["TXXX:REPLAYGAIN_TRACK_PEAK"];
    // "-6.52 dB" and "0.988831", as players parse them.
    ASSERT_GE(gain.size(), 7u);
    EXPECT_EQ(gain.substr(gain.size() - 3), " dB");
    EXPECT_EQ(gain[gain.size() - 6], '.');
    EXPECT_EQ(peak.size(), 8u);
    EXPECT_EQ(peak[1], '.');
    const auto [refGain, refPeak] = reference[std::string(name) + ".mp3"];
    EXPECT_NEAR(std::atof(gain.c_str()), refGain, 0.1) << gain;
    EXPECT_NEAR(std::atof(tags["TXXX:REPLAYGAIN_ALBUM_GAIN"].c_str()), albumGain, 0.1);
    // loudgain reports the true peak, which lies at or a little above the samples'.
    EXPECT_NEAR(std::atof(peak.c_str()), refPeak, 0.02 * refPeak + 0.002) << peak;
    EXPECT_EQ(tags["TXXX:REPLAYGAIN_ALBUM_PEAK"], [&] {
      double most = 0;
      for (const char* other : {"loud", "quiet", "mono48"}) {
        most =
            std::max(most, std::atof(ReadId3v2(env.Dir.File(std::string("album/") + other +
                                                            ".mp3"))["TXXX:REPLAYGAIN_TRACK_PEAK"]
                                         .c_str()));
      }
      char text[16];
      std::snprintf(text, sizeof text, "%.6f", most);
      return std::string(text);
    }());

    auto track = ReadId3v2(env.Dir.File(std::string("track/") + name + ".mp3"));
    EXPECT_EQ(track["TXXX:REPLAYGAIN_TRACK_GAIN"], gain);
    EXPECT_EQ(track.count("TXXX:REPLAYGAIN_ALBUM_GAIN"), 0u);
  }
  // The quiet file is raised, the loud one lowered.
  EXPECT_GT(reference["quiet.mp3"].first, 0);
  EXPECT_LT(reference["loud.mp3"].first, 0);
}

// The source folder changes while the run goes on: a source deleted before
// its turn fails with its reason, a file that appears under a target's name
// is kept (the source is skipped), a new source is not taken, the rest is
// converted, and no hidden file is left.
TEST(ConvertThreaded, SourceFolderChangingDuringTheRun) {
  ShellEnv env;
  StoreOptions(TBMMP3EncoderType::bmetLameEnc);
  const std::string in = env.Dir.File("in");
  const std::string out = env.Dir.File("out");
  fs::create_directories(in);
  WriteWav(in + "/0-long.wav", MakeSweep(44100, 2, 60.0));
  for (const char* name : {"1-gone", "2-taken", "3-fine"}) {
    WriteWav(in + "/" + name + ".wav", MakeSweep(44100, 2, 0.5));
  }
  const std::string log = env.Dir.File("log.txt");
  const pid_t pid = StartConvert({"--json", "-j", "1", "-o", out, in}, log);
  ASSERT_GT(pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until &&
         !Contains(ReadFileBytes(log), "0-long.wav\",\"source\"")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(Contains(ReadFileBytes(log), "\"started\"")) << ReadFileBytes(log);
  fs::remove(in + "/1-gone.wav");
  WriteFileBytes(out + "/2-taken.mp3", "someone else's");
  WriteWav(in + "/4-new.wav", MakeSweep(44100, 2, 0.5));
  const int status = WaitChild(pid);
  const std::string json = ReadFileBytes(log);
  ASSERT_FALSE(Contains(json, "\"event\":\"done\",\"file\":\"" + in + "/1-gone.wav"))
      << "the long file ended before the folder changed; nothing was tested\n"
      << json;
  EXPECT_EQ(status, 1) << json;
  EXPECT_TRUE(Contains(json, "{\"event\":\"failed\",\"file\":\"" + in +
                                 "/1-gone.wav\",\"reason\":\"No such file or directory\"}"))
      << json;
  EXPECT_TRUE(Contains(json, "\"event\":\"skipped\",\"file\":\"" + in + "/2-taken.wav\"")) << json;
  EXPECT_TRUE(Contains(json, "appeared while converting")) << json;
  EXPECT_EQ(ReadFileBytes(out + "/2-taken.mp3"), "someone else's");
  EXPECT_FALSE(Contains(json, "4-new.wav"));
  EXPECT_FALSE(fs::exists(out + "/4-new.mp3"));
  EXPECT_GT(WalkFrames(ReadFileBytes(out + "/0-long.mp3")).Frames, 2000u);
  EXPECT_GT(WalkFrames(ReadFileBytes(out + "/3-fine.mp3")).Frames, 10u);
  EXPECT_TRUE(HiddenFiles(out).empty());
}

// The encoder shell writes the ID3v2.4 tag only when MP3 Options say so,
// the track number being the line's place in the batch.
TEST(ConvertThreaded, ShellWritesId3v2OnlyWhenChosen) {
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen);
    ShellEnv env;
    env.Installed();
    {
      encoders::TFhgOptionsModel m;
      m.SetEncoderType(TBMMP3EncoderType::bmetLameEnc);
      m.cbId3v2 = chosen;
      m.SaveToRegistry(m.CurrentRecord());
    }
    WriteWav(env.Dir.File("a.wav"), MakeSweep(44100, 2, 0.4));
    WriteWav(env.Dir.File("b.wav"), MakeSweep(44100, 2, 0.4));
    auto shell = std::make_unique<shell::TFormBrimShell>();
    shell->FormCreate();
    EXPECT_EQ(shell->Options.cbId3v2, chosen) << "stored and read back";
    fs::create_directories(env.Dir.File("out"));
    shell->SetOutputFolder(env.Dir.File("out"));
    shell->AddFile(env.Dir.File("a.wav"));
    shell->AddFile(env.Dir.File("b.wav"));
    shell->pbConvertClick();
    ASSERT_TRUE(platform::MainThread::WaitUntil(
        [&] { return !shell->Trigger.IsOpened() && !shell->Batching(); },
        std::chrono::seconds(120)));
    for (const auto& [name, track] : {std::pair{"a", "1"}, std::pair{"b", "2"}}) {
      const std::string mp3 = env.Dir.File(std::string("out/") + name + ".mp3");
      const auto tags = ReadId3v2(mp3);
      if (chosen) {
        EXPECT_EQ(tags.at("TRCK"), track);
        EXPECT_EQ(tags.at("TIT2"), std::string(name) + ".wav");
      } else {
        EXPECT_TRUE(tags.empty());
        EXPECT_EQ(ReadFileBytes(mp3).substr(0, 1), "\xFF") << "the frames come first";
      }
      formats::TMPEGAudio info;
      info.SetFileName(mp3);
      EXPECT_EQ(info.Header(), "TAG");
    }
  }
}

// The plug-in encoder's files go through child processes with several jobs:
// they are tagged, measured and renamed there exactly as one job does it in
// this process.
TEST(ConvertThreaded, PluginChildrenTagAndMeasureAsOneProcessDoes) {
  ShellEnv env;
  env.Installed();
  StoreOptions(TBMMP3EncoderType::bmetFraunhofer);
  const std::string in = env.Dir.File("in");
  fs::create_directories(in);
  for (int i = 0; i < 3; ++i) {
    WriteWav(in + "/p" + std::to_string(i) + ".wav",
             Scaled(MakeSweep(44100, 2, 1.0 + i), 0.2 + 0.3 * i));
  }
  const TRun children = RunConvert(
      {"--encoder", "plugin", "-j", "2", "--replaygain", "track", "-o", env.Dir.File("j2"), in});
  ASSERT_EQ(children.Status, 0) << children.Output;
  EXPECT_TRUE(Contains(children.Output, "child processes")) << children.Output;
  const TRun one = RunConvert(
      {"--encoder", "plugin", "-j", "1", "--replaygain", "track", "-o", env.Dir.File("j1"), in});
  ASSERT_EQ(one.Status, 0) << one.Output;
  const auto expected = FilesUnder(env.Dir.File("j1"));
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_TRUE(FilesUnder(env.Dir.File("j2")) == expected);
  const auto tags = ReadId3v2(env.Dir.File("j2/p2.mp3"));
  EXPECT_EQ(tags.at("TIT2"), "p2.wav");
  EXPECT_TRUE(Contains(tags.at("TXXX:REPLAYGAIN_TRACK_GAIN"), " dB"));
  EXPECT_EQ(tags.count("TXXX:REPLAYGAIN_ALBUM_GAIN"), 0u);
}
