// The encoder shell's controller: settings and sessions through a restart,
// the track list commands, and whole batches through the real chain and the
// encoder libraries of the build, checked by decoding with lame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

#include "../encoders/EncoderTestSupport.h"
#include "ShellTestSupport.h"
#include "formats/MPGTools.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "shell/BrimShell.h"
#include "support/TestSupport.h"

using namespace brimla;
using namespace brimla::shell;
using namespace brimla::test;
namespace fs = std::filesystem;
using encoders::TBMMP3EncoderType;

namespace {

// The threaded tests skip themselves without this program, since a missing tool says nothing about
// the shell.
bool HaveLame() {
  return HaveProgram("lame");
}

// Waits until the batch has ended: no file open and the timer off.
bool WaitBatchEnd(TFormBrimShell& Shell) {
  // Both conditions are needed: between two tracks no file is open although the batch goes on. The
  // result is false after 120 seconds, and callers assert on it because their later checks would
  // otherwise read a half-finished batch.
  return platform::MainThread::WaitUntil(
      [&] { return !Shell.Trigger.IsOpened() && !Shell.Batching(); }, std::chrono::seconds(120));
}

// Returns the file lines of an M3U and drops the lines that start with "#". Either of CR and LF
// ends a line, so a CRLF pair yields one empty line, which is dropped too. Text after the last
// line end is not returned.
std::vector<std::string> PlaylistPaths(const std::string& File) {
  std::vector<std::string> paths;
  std::string text = ReadFileBytes(File), line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line[0] != '#') {
        paths.push_back(line);
      }
      line.clear();
    } else {
      line += c;
    }
  }
  return paths;
}

// A RIFF WAVE file of our own making, for formats WriteWav does not write.
std::string RiffWave(std::uint16_t Tag, std::uint16_t Channels, std::uint32_t Rate,
                     std::uint16_t Bits, const std::string& Data) {
  auto le = [](std::uint32_t V, int Bytes) {
    std::string s;
    for (int i = 0; i < Bytes; ++i) {
      s += static_cast<char>((V >> (8 * i)) & 0xFF);
    }
    return s;
  };
  const std::uint16_t align = static_cast<std::uint16_t>(Channels * Bits / 8);
  std::string fmt =
      le(Tag, 2) + le(Channels, 2) + le(Rate, 4) + le(Rate * align, 4) + le(align, 2) + le(Bits, 2);
  std::string body = "WAVE" + std::string("fmt ") + le(16, 4) + fmt + "data" +
                     le(static_cast<std::uint32_t>(Data.size()), 4) + Data;
  if (Data.size() % 2) {
    body += '\0';
  }
  return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

// A shell whose MP3 options choose LAME, with its output folder in the test's folder.
std::unique_ptr<TFormBrimShell> LameShell(ShellEnv& Env) {
  Env.Installed();
  auto shell = std::make_unique<TFormBrimShell>();
  Env.Attach(*shell);
  shell->FormCreate();
  shell->Options.SetEncoderType(TBMMP3EncoderType::bmetLameEnc);
  shell->SelectEncoderOutput(1);
  fs::create_directories(Env.Dir.File("out"));
  shell->SetOutputFolder(Env.Dir.File("out"));
  return shell;
}

} // namespace

TEST(ShellHelpers, NamesTextsAndTopics) {
  // Only the last extension is exchanged, so "a.b.wav" keeps its "a.b".
  EXPECT_EQ(Mp3NameOf("/music/a.b.wav"), "/music/a.b.mp3");
  // The dot here belongs to a folder. The file has no extension, so ".mp3" is added and the
  // folder's name stays whole.
  EXPECT_EQ(Mp3NameOf("/music/set.wav/take"), "/music/set.wav/take.mp3");
  EXPECT_EQ(ExtractName("/music/a.wav"), "a.wav");
  // A bare name without a slash gives an empty result, not the name itself.
  EXPECT_EQ(ExtractName("a.wav"), "");
  EXPECT_EQ(ReplaceFileText("/x/s.m3u"),
            "The file \"/x/s.m3u\" already exists\n\rDo you want to replace the file?");
  EXPECT_EQ(HelpTopicForContext(6000), "::/progress.htm");
  EXPECT_EQ(HelpTopicForContext(4000), "::/welcome.htm");
  int w = 300, h = 100;
  // Both sizes are changed in place: 300 by 100 is raised to the least size, 569 by 200.
  TFormBrimShell::ConstrainSize(w, h);
  EXPECT_EQ(w, 569);
  EXPECT_EQ(h, 200);
}

TEST(Shell, FirstRunPromptComesOnce) {
  ShellEnv env;
  env.Answer = platform::TModalResult::mrNo;
  for (int run = 0; run < 2; ++run) {
    TFormBrimShell shell;
    env.Attach(shell);
    shell.FormCreate();
    shell.FormClose();
    shell.FormDestroy();
  }
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0], FirstRunText());
  EXPECT_EQ(env.Reg().ReadInteger(kShellKey, "Installed", 0), 1);
}

TEST(Shell, SessionAndSettingsSurviveARestart) {
  ShellEnv env;
  env.Installed();
  const std::string session = env.Dir.File("session.m3u");
  env.Reg().WriteString(kShellKey, "SessionFile", session);
  {
    TFormBrimShell shell;
    env.Attach(shell);
    shell.FormCreate();
    shell.AddFile(env.Dir.File("one.wav"));
    shell.AddFile(env.Dir.File("two.wav"));
    shell.lbOriginals.Data(1)->SetArtist("Band");
    shell.SetOutputFolder(env.Dir.File("mp3"));
    shell.ApplyFont("Mono", true, 0x00FFFF, 0x112233);
    shell.SetBounds({10, 20, 700, 500});
    shell.FormClose();
    shell.FormDestroy();
  }
  TFormBrimShell again;
  env.Attach(again);
  again.FormCreate();
  ASSERT_EQ(again.lbOriginals.Count(), 2);
  EXPECT_EQ(again.lbOriginals.Strings(0), env.Dir.File("one.wav"));
  EXPECT_EQ(again.lbOriginals.Data(1)->Artist(), "Band");
  EXPECT_EQ(again.GetOutputFolder(), env.Dir.File("mp3"));
  EXPECT_EQ(again.OutputLabel(), env.Dir.File("mp3"));
  EXPECT_EQ(again.FontName, "Mono");
  EXPECT_TRUE(again.FontBold);
  EXPECT_EQ(again.FontColor, 0x00FFFFu);
  EXPECT_EQ(again.ListColor, 0x112233u);
  EXPECT_EQ(again.Bounds.Width, 700);
  EXPECT_EQ(again.Bounds.Top, 20);

  // Emptied and closed: the session is emptied too, so the cleared tracks do
  // not come back to be encoded (and their MP3s overwritten) again.
  again.pbRemoveAllClick();
  again.FormClose();
  // The style is "Bold" exactly; the word in lower case is not bold.
  env.Reg().WriteString(kShellKey, "lbOriginals.Font.Style", "bold");
  TFormBrimShell third;
  env.Attach(third);
  third.FormCreate();
  EXPECT_EQ(third.lbOriginals.Count(), 0);
  EXPECT_FALSE(third.FontBold);
  EXPECT_TRUE(env.Boxes.empty());
}

// Closing writes every setting that changed with one replacement of the
// store file (it used to be one locked, synced replacement per value).
TEST(Shell, ClosingReplacesTheSettingsFileOnce) {
  ShellEnv env;
  env.Installed();
  TFormBrimShell shell;
  env.Attach(shell);
  shell.FormCreate();
  shell.SetOutputFolder(env.Dir.File("mp3"));
  shell.ApplyFont("Mono", true, 0x00FFFF, 0x112233);
  shell.SetBounds({10, 20, 700, 500});
  const uint64_t before = env.Reg().ReplaceCount();
  shell.FormClose();
  EXPECT_EQ(env.Reg().ReplaceCount() - before, 1u);
  EXPECT_EQ(env.Reg().ReadInteger(kShellKey, "Width", 0), 700);
  EXPECT_EQ(env.Reg().ReadString(kShellKey, "FontName", ""), "Mono");
  shell.FormDestroy(); // the same values again: nothing to replace
  EXPECT_EQ(env.Reg().ReplaceCount() - before, 1u);
}

TEST(Shell, MissingSessionFileAndSessionCommands) {
  ShellEnv env;
  env.Installed();
  env.Reg().WriteString(kShellKey, "SessionFile", env.Dir.File("gone.m3u"));
  TFormBrimShell shell;
  env.Attach(shell);
  shell.FormCreate();
  EXPECT_EQ(shell.lbOriginals.Count(), 0);
  EXPECT_TRUE(env.Boxes.empty());

  // Load Session of a file that no longer exists changes nothing.
  shell.AddFile("/a.wav");
  shell.LoadSession(env.Dir.File("missing.m3u"));
  EXPECT_EQ(shell.lbOriginals.Count(), 1);
  EXPECT_EQ(shell.SessionFile, env.Dir.File("gone.m3u"));

  // Save As onto an existing file, answered with Cancel: the file stays,
  // the save folder follows the choice.
  fs::create_directories(env.Dir.File("keep"));
  const std::string existing = env.Dir.File("keep/old.m3u");
  WriteFileBytes(existing, "#EXTM3U\r\n");
  env.Answer = platform::TModalResult::mrCancel;
  shell.SaveSessionAs(existing);
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0], ReplaceFileText(existing));
  EXPECT_EQ(ReadFileBytes(existing), "#EXTM3U\r\n");
  EXPECT_EQ(shell.SaveDirectory, env.Dir.File("keep"));
  env.Answer = platform::TModalResult::mrOk;
  shell.SaveSessionAs(existing);
  EXPECT_EQ(shell.SessionFile, existing);
  EXPECT_NE(ReadFileBytes(existing).find("/a.wav"), std::string::npos);
}

TEST(Shell, ListCommandsWorkOnTheFocusedLineAndTheSelection) {
  ShellEnv env;
  env.Installed();
  TFormBrimShell shell;
  env.Attach(shell);
  shell.FormCreate();
  shell.Options.SetEncoderType(TBMMP3EncoderType::bmetLameEnc);
  for (const char* f : {"/m/a.wav", "/m/b.wav", "/m/c.wav", "/m/d.wav"}) {
    shell.AddFile(f);
  }
  EXPECT_EQ(shell.lbOriginals.Data(0)->Encoder(), shell.Options.EncoderDescription());
  EXPECT_EQ(shell.lbOriginals.Data(0)->Format(), shell.Options.OutFormat());
  EXPECT_EQ(shell.lbOriginals.Data(0)->Name(), "a.wav");

  // Audio file options with three lines selected: the edited fields reach
  // every selected line, each keeps its own file name.
  shell.lbOriginals.SetItemIndex(1);
  shell.Selection = {0, 1, 3};
  formats::TM3UData* e = shell.BeginAudioFileOptions();
  ASSERT_NE(e, nullptr);
  e->SetArtist("Artist");
  e->SetAlbum("Album");
  shell.EndAudioFileOptions(true);
  EXPECT_EQ(shell.lbOriginals.Data(0)->Album(), "Album");
  EXPECT_EQ(shell.lbOriginals.Data(3)->Artist(), "Artist");
  EXPECT_EQ(shell.lbOriginals.Data(3)->Name(), "d.wav");
  EXPECT_EQ(shell.lbOriginals.Data(2)->Artist(), "");

  // Remove with three lines selected removes only the focused one.
  shell.pbRemoveClick();
  ASSERT_EQ(shell.lbOriginals.Count(), 3);
  EXPECT_EQ(shell.lbOriginals.Strings(1), "/m/c.wav");

  // Focus on the list shows the current track's Path, the output folder stays.
  shell.lbOriginals.Data(1)->SetPath("/elsewhere");
  shell.lbOriginals.SetItemIndex(1);
  const std::string folder = shell.GetOutputFolder();
  shell.lbOriginalsEnter();
  EXPECT_EQ(shell.OutputLabel(), "/elsewhere");
  EXPECT_EQ(shell.GetOutputFolder(), folder);

  shell.pbRemoveAllClick();
  EXPECT_EQ(shell.lbOriginals.Count(), 0);
}

TEST(ShellThreaded, BatchOfThreeThenASecondBatchAppendsToThePlaylist) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  std::vector<TPcm> sources;
  for (int i = 0; i < 3; ++i) {
    // The sweeps last 0.6, 0.8 and 1.0 seconds, so each output can be matched against its own
    // source.
    sources.push_back(MakeSweep(44100, 2, 0.6 + 0.2 * i));
    const std::string wav = env.Dir.File("src" + std::to_string(i) + ".wav");
    WriteWav(wav, sources.back());
    shell->AddFile(wav);
    shell->lbOriginals.Data(i)->SetArtist("Artist " + std::to_string(i));
  }
  int progressShown = 0, progressClosed = 0;
  std::vector<int> firstLineCounts;
  // These handlers are attached before the conversion starts, so that no early report is missed.
  shell->OnProgress = [&](int All, int File) {
    EXPECT_GE(All, 0);
    EXPECT_LE(All, 100);
    EXPECT_LE(File, 100);
    ++progressShown;
  };
  shell->OnProgressClose = [&] { ++progressClosed; };
  shell->lbOriginals.OnChanged = [&](const formats::TListChange& C) {
    if (C.Kind == formats::TListChange::TKind::Removed) {
      EXPECT_EQ(C.First, 0) << "the list empties from the top";
      // The count is already lowered when the removal is reported, so three tracks give 2, 1, 0.
      // The sequence also shows that lines leave one by one as the batch advances, not together at
      // its end.
      firstLineCounts.push_back(shell->lbOriginals.Count());
    }
  };
  shell->pbConvertClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  EXPECT_EQ(shell->lbOriginals.Count(), 0);
  EXPECT_EQ(firstLineCounts, (std::vector<int>{2, 1, 0}));
  EXPECT_GE(progressClosed, 1);
  EXPECT_GT(progressShown, 0);
  EXPECT_TRUE(shell->pbConvertEnabled);
  EXPECT_FALSE(shell->pbStopEnabled);
  EXPECT_TRUE(env.Boxes.empty());

  const std::string playlist = env.Dir.File("out/playlist.m3u");
  std::vector<std::string> listed = PlaylistPaths(playlist);
  ASSERT_EQ(listed.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string mp3 = env.Dir.File("out/src" + std::to_string(i) + ".mp3");
    // The playlist must name the MP3 files in the order in which the tracks were converted.
    EXPECT_EQ(listed[i], mp3);
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(mp3, env.Dir.File("dec.wav"), decoded));
    // An encoder puts a delay in front of the sound, so the two signals are lined up before they
    // are compared. MP3 loses detail, hence a correlation above 0.95 and not equality.
    TMatch m = Align(sources[i], decoded, 0);
    EXPECT_GT(m.Correlation, 0.95);
    // Encoders fill up the last frame, so the decoded sound may be longer than the source but must
    // not be shorter.
    EXPECT_GE(decoded.Frames(), sources[i].Frames());
    formats::TMPEGAudio info;
    info.SetFileName(mp3);
    EXPECT_EQ(info.Artist(), "Artist " + std::to_string(i));
  }

  // A second batch: the converted playlist lists the files of both.
  const std::string wav = env.Dir.File("later.wav");
  WriteWav(wav, MakeSweep(44100, 2, 0.5));
  shell->AddFile(wav);
  shell->pbConvertClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  listed = PlaylistPaths(playlist);
  // Three paths from the first batch and one from the second: the playlist is continued, not begun
  // anew.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3], env.Dir.File("out/later.mp3"));
}

// A stopped file is not a converted file: its line stays, its partial MP3
// goes and the converted playlist does not list it.
TEST(ShellThreaded, StopDuringTheSecondFileKeepsItsLineAndLeavesNoMp3) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  for (int i = 0; i < 3; ++i) {
    const std::string wav = env.Dir.File("long" + std::to_string(i) + ".wav");
    WriteWav(wav, MakeSweep(44100, 2, 8.0));
    shell->AddFile(wav);
  }
  int closed = 0;
  shell->OnProgressClose = [&] { ++closed; };
  shell->pbConvertClick();
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] { return shell->StartedCount == 2 && shell->Trigger.Position() > 100000; },
      std::chrono::seconds(120)));
  shell->pbStopClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  EXPECT_GE(closed, 1) << "the progress window closes when a batch ends by Stop";
  EXPECT_TRUE(shell->pbConvertEnabled);
  ASSERT_EQ(shell->lbOriginals.Count(), 2);
  EXPECT_EQ(shell->lbOriginals.Strings(0), env.Dir.File("long1.wav"));
  EXPECT_EQ(shell->lbOriginals.Strings(1), env.Dir.File("long2.wav"));
  const auto full = fs::file_size(env.Dir.File("out/long0.mp3"));
  EXPECT_FALSE(fs::exists(env.Dir.File("out/long1.mp3")));
  EXPECT_EQ(PlaylistPaths(env.Dir.File("out/playlist.m3u")),
            std::vector<std::string>{env.Dir.File("out/long0.mp3")});
  EXPECT_TRUE(env.Boxes.empty());

  shell->pbConvertClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  EXPECT_EQ(shell->lbOriginals.Count(), 0);
  EXPECT_EQ(fs::file_size(env.Dir.File("out/long1.mp3")), full);
  EXPECT_EQ(fs::file_size(env.Dir.File("out/long2.mp3")), full);
  EXPECT_EQ(PlaylistPaths(env.Dir.File("out/playlist.m3u")).size(), 3u);
}

TEST(ShellThreaded, ATracksOwnFormatAndEncoderReachTheEncoder) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  // The options say the plug-in encoder at 128 kbps stereo; the track says otherwise.
  shell->Options.SetEncoderType(TBMMP3EncoderType::bmetFraunhofer);
  // The options now differ from the track in encoder, so a result made by LAME can only come from
  // the track's own text.
  shell->SelectEncoderOutput(0);
  const std::string wav = env.Dir.File("voice.wav");
  WriteWav(wav, MakeSweep(44100, 1, 1.0));
  shell->AddFile(wav);
  formats::TM3UData* e = shell->lbOriginals.Data(0);
  e->SetEncoder("Lame MP3 Encoder, Fast Mode");
  // The text is taken apart into three values: 22050 becomes the sample rate, 64 the bitrate and
  // "Mono" the mode 3. The WAV file itself is at 44100 Hz, so the rate cannot come from there.
  e->SetFormat("22050 Hz - Mono - 64 kbps");
  // A Path that does not exist yet is made and the MP3 goes there.
  e->SetPath(env.Dir.File("by/track"));
  shell->pbConvertClick();
  // This is checked before waiting: the encoder is connected and its record filled by the time
  // pbConvertClick() returns.
  EXPECT_EQ(shell->ConnectedEncoder(), &shell->FLameEnc);
  EXPECT_EQ(shell->FileRecord().dwSampleRate, 22050u);
  EXPECT_EQ(shell->FileRecord().dwBitrate, 64u);
  EXPECT_EQ(shell->FileRecord().nMode, 3);
  // The preset is not taken from the track: it stays that of the options, although the encoder
  // text names a mode.
  EXPECT_EQ(shell->FileRecord().nPreset, shell->Options.CurrentRecord().nPreset);
  ASSERT_TRUE(WaitBatchEnd(*shell));
  // The streamed part runs only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(env.Boxes.empty()) << env.Boxes.front();
  const std::string mp3 = env.Dir.File("by/track/voice.mp3");
  ASSERT_TRUE(fs::exists(mp3));
  // The frame headers of the finished file are read as well, since a correct record alone would
  // not prove that the encoder used it.
  TFrameWalk walk = WalkFrames(ReadFileBytes(mp3));
  EXPECT_GT(walk.Frames, 10u);
  EXPECT_EQ(walk.Bitrate, 64);
  EXPECT_EQ(walk.Mode, 3);
}

// The batch stops at a line it cannot convert, keeps it and the lines after
// it, and tells in a box which file it was and why.
TEST(ShellThreaded, ABatchStopsAtATrackItCannotConvertAndSaysWhy) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  struct Case {
    const char* What;
    std::function<void(ShellEnv&, TFormBrimShell&, const std::string& Bad)> Spoil;
    int BadIndex;       // the line the batch stops at
    const char* Reason; // part of the message
  };
  const Case cases[] = {
      {"not a WAV file",
       [](ShellEnv&, TFormBrimShell&, const std::string& Bad) {
         WriteFileBytes(Bad, "this is text, not RIFF");
       },
       1, "not a WAV file"},
      {"a 0-byte file",
       [](ShellEnv&, TFormBrimShell&, const std::string& Bad) { WriteFileBytes(Bad, ""); }, 1,
       "not a WAV file"},
      {"a file that no longer exists",
       [](ShellEnv&, TFormBrimShell&, const std::string& Bad) { fs::remove(Bad); }, 1,
       "does not exist"},
      {"a sound format the codec manager cannot read",
       [](ShellEnv&, TFormBrimShell&, const std::string& Bad) {
         WriteFileBytes(Bad, RiffWave(0x1234, 2, 44100, 16, std::string(40000, '\x11')));
       },
       1, "format"},
      {"no encoder named",
       [](ShellEnv&, TFormBrimShell& S, const std::string&) {
         S.lbOriginals.Data(1)->SetEncoder(encoders::kNoEncoderDescription);
       },
       1, "names no MP3 encoder"},
      {"an output folder that cannot be made",
       [](ShellEnv& E, TFormBrimShell& S, const std::string&) {
         WriteFileBytes(E.Dir.File("blocker"), "a file where a folder should be");
         S.SetOutputFolder(E.Dir.File("blocker/out"));
       },
       0, "Could not convert"},
  };
  const char* names[] = {"a.wav", "b.wav", "c.wav"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ShellEnv env;
    auto shell = LameShell(env);
    const std::string bad = env.Dir.File(names[c.BadIndex]);
    for (const char* name : names) {
      WriteWav(env.Dir.File(name), MakeSweep(44100, 2, 0.4));
      shell->AddFile(env.Dir.File(name));
    }
    c.Spoil(env, *shell, bad);
    shell->pbConvertClick();
    ASSERT_TRUE(WaitBatchEnd(*shell));
    ASSERT_EQ(shell->lbOriginals.Count(), 3 - c.BadIndex)
        << "the failing line and the ones after it stay";
    EXPECT_EQ(shell->lbOriginals.Strings(0), bad);
    EXPECT_TRUE(shell->pbConvertEnabled);
    EXPECT_FALSE(shell->pbStopEnabled);
    EXPECT_FALSE(fs::exists(env.Dir.File("out/c.mp3")));
    ASSERT_EQ(env.Boxes.size(), 1u);
    EXPECT_NE(env.Boxes[0].find(bad), std::string::npos) << env.Boxes[0];
    EXPECT_NE(env.Boxes[0].find(c.Reason), std::string::npos) << env.Boxes[0];
    const bool first = fs::exists(env.Dir.File("out/a.mp3"));
    EXPECT_EQ(first, c.BadIndex > 0);
    if (first) {
      EXPECT_EQ(PlaylistPaths(env.Dir.File("out/playlist.m3u")),
                std::vector<std::string>{env.Dir.File("out/a.mp3")});
    }
  }
}

TEST(ShellThreaded, ClosingDuringABatchStopsItKeepsTheLineAndLeavesNoMp3) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  env.Reg().WriteString(kShellKey, "SessionFile", env.Dir.File("session.m3u"));
  auto shell = LameShell(env);
  const std::string wav = env.Dir.File("long.wav");
  WriteWav(wav, MakeSweep(44100, 2, 20.0));
  shell->AddFile(wav);
  shell->pbConvertClick();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return shell->Trigger.Position() > 50000; },
                                              std::chrono::seconds(60)));
  // What the window does when the user closes it and agrees to stop: the
  // batch stops, then settings and session are written and the controller goes.
  shell->pbStopClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  shell->FormClose();
  shell->FormDestroy();
  shell.reset();
  EXPECT_NE(ReadFileBytes(env.Dir.File("session.m3u")).find(wav), std::string::npos)
      << "the track was not finished, so it stays in the session";
  EXPECT_FALSE(fs::exists(env.Dir.File("out/long.mp3")));
}

// A finished batch empties the list; the session written at close is empty
// as well, so the next start does not offer the same tracks again.
TEST(ShellThreaded, AFinishedBatchStaysFinishedAfterARestart) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  env.Reg().WriteString(kShellKey, "SessionFile", env.Dir.File("session.m3u"));
  {
    auto shell = LameShell(env);
    const std::string wav = env.Dir.File("a.wav");
    WriteWav(wav, MakeSweep(44100, 2, 0.3));
    shell->AddFile(wav);
    shell->FormClose(); // a session with the track in it
    shell->pbConvertClick();
    ASSERT_TRUE(WaitBatchEnd(*shell));
    ASSERT_EQ(shell->lbOriginals.Count(), 0);
    shell->FormClose();
    shell->FormDestroy();
  }
  TFormBrimShell again;
  env.Attach(again);
  again.FormCreate();
  EXPECT_EQ(again.lbOriginals.Count(), 0);
}

// lame --decode gives back exactly the source's length for the shell's MP3s
// from every encoder, as it does for lame's own file of the same source,
// and the MPEG reader still reads their length.
TEST(ShellThreaded, EncodedFilesDecodeToExactlyTheSourcesLength) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  const TPcm source = MakeSweep(44100, 2, 8.0);
  const std::string wav = env.Dir.File("src.wav");
  WriteWav(wav, source);
  TPcm decoded;
  ASSERT_EQ(RunShell("lame --quiet '" + wav + "' '" + env.Dir.File("lame.mp3") + "'"), 0);
  ASSERT_TRUE(DecodeWithLame(env.Dir.File("lame.mp3"), env.Dir.File("lame.wav"), decoded));
  ASSERT_EQ(decoded.Frames(), source.Frames()) << "lame's own file";

  struct Case {
    const char* What;
    TBMMP3EncoderType Type;
    int Output;
    bool Vbr;
  };
  const Case cases[] = {
      {"LAME", TBMMP3EncoderType::bmetLameEnc, 1, false},
      {"BladeEnc", TBMMP3EncoderType::bmetBladeEnc, 2, false},
      {"plug-in CBR", TBMMP3EncoderType::bmetFraunhofer, 0, false},
      {"plug-in VBR", TBMMP3EncoderType::bmetFraunhofer, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    shell->Options.SetEncoderType(c.Type);
    shell->Options.cbVBROn = c.Vbr;
    shell->Options.cbVBR = "5"; // quality 0 would be taken as no VBR by the translation
    shell->SelectEncoderOutput(c.Output);
    shell->AddFile(wav);
    shell->pbConvertClick();
    ASSERT_TRUE(WaitBatchEnd(*shell));
    ASSERT_TRUE(env.Boxes.empty()) << env.Boxes.front();
    const std::string mp3 = env.Dir.File("out/src.mp3");
    ASSERT_TRUE(DecodeWithLame(mp3, env.Dir.File("dec.wav"), decoded));
    EXPECT_EQ(decoded.Frames(), source.Frames());
    EXPECT_GT(Align(source, decoded, 0, 100).Correlation, 0.95);
    formats::TMPEGAudio info;
    info.SetFileName(mp3);
    EXPECT_EQ(info.Duration(), 8);
    EXPECT_EQ(info.BitRate() == -1, c.Vbr) << "a VBR file is read through its Xing frame";
  }
}

// WAV files the encoders do not take as they are reach them converted:
// 16-bit, one or two channels, a rate the encoder takes.
TEST(ShellThreaded, EightBitMonoAndSixChannelWavsEncodeAndDecodeToTheirLength) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  struct Case {
    const char* What;
    TBMMP3EncoderType Type;
    int Output;
    std::uint16_t Channels;
    std::uint32_t Rate;
    std::uint16_t Bits;
  };
  const Case cases[] = {
      {"8-bit mono 22.05 kHz, LAME", TBMMP3EncoderType::bmetLameEnc, 1, 1, 22050, 8},
      {"6 channels, LAME", TBMMP3EncoderType::bmetLameEnc, 1, 6, 44100, 16},
      {"8-bit mono 22.05 kHz, plug-in", TBMMP3EncoderType::bmetFraunhofer, 0, 1, 22050, 8},
      {"6 channels, BladeEnc", TBMMP3EncoderType::bmetBladeEnc, 2, 6, 48000, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ShellEnv env;
    auto shell = LameShell(env);
    shell->Options.SetEncoderType(c.Type);
    shell->SelectEncoderOutput(c.Output);
    const double seconds = 2.0;
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * c.Rate);
    std::string data;
    for (std::uint32_t i = 0; i < frames; ++i) {
      for (std::uint16_t ch = 0; ch < c.Channels; ++ch) {
        const double v = 0.5 * std::sin(2 * M_PI * (440.0 + 110 * ch) * i / c.Rate);
        if (c.Bits == 8) {
          data += static_cast<char>(static_cast<std::uint8_t>(128 + std::lround(100 * v)));
        } else {
          const auto s = static_cast<std::int16_t>(std::lround(20000 * v));
          data += static_cast<char>(s & 0xFF);
          data += static_cast<char>((s >> 8) & 0xFF);
        }
      }
    }
    const std::string wav = env.Dir.File("odd.wav");
    WriteFileBytes(wav, RiffWave(1, c.Channels, c.Rate, c.Bits, data));
    shell->AddFile(wav);
    shell->pbConvertClick();
    ASSERT_TRUE(WaitBatchEnd(*shell));
    EXPECT_TRUE(env.Boxes.empty()) << env.Boxes.front();
    EXPECT_EQ(shell->lbOriginals.Count(), 0);
    TPcm decoded;
    ASSERT_TRUE(DecodeWithLame(env.Dir.File("out/odd.mp3"), env.Dir.File("dec.wav"), decoded));
    ASSERT_GT(decoded.Rate, 0);
    EXPECT_NEAR(static_cast<double>(decoded.Frames()) / decoded.Rate, seconds, 0.001);
    EXPECT_GT(Rms(decoded), 1000.0) << "the sound, not silence";
  }
}

// Decode never replaces a WAV that was there before the run unless the user
// says so; without an answer, and on Skip, the file stays and so does its line.
TEST(ShellThreaded, DecodeKeepsAnExistingWavUnlessTold) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  WriteWav(env.Dir.File("short.wav"), MakeSweep(44100, 2, 0.5));
  for (const char* name : {"song", "other"}) {
    ASSERT_EQ(RunShell("lame --quiet '" + env.Dir.File("short.wav") + "' '" +
                       env.Dir.File(std::string(name) + ".mp3") + "'"),
              0);
  }
  const std::string original = env.Dir.File("out/song.wav");
  WriteWav(original, MakeSweep(44100, 2, 1.5)); // the likely original of song.mp3
  const std::string before = ReadFileBytes(original);
  shell->AddFile(env.Dir.File("song.mp3"));
  shell->AddFile(env.Dir.File("other.mp3"));
  encoders::TExternalCommandRunner runner;
  ASSERT_TRUE(shell->pbDecodeClick(runner));
  ASSERT_TRUE(runner.WaitUntilClosed(std::chrono::seconds(60)));
  EXPECT_TRUE(ReadFileBytes(original) == before) << "the existing WAV was replaced";
  EXPECT_TRUE(fs::exists(env.Dir.File("out/other.wav")));
  ASSERT_EQ(shell->lbOriginals.Count(), 1) << "the skipped line stays";
  EXPECT_EQ(shell->lbOriginals.Strings(0), env.Dir.File("song.mp3"));
  EXPECT_TRUE(env.Boxes.empty());

  // Both WAVs exist now. The answers, asked once per existing file.
  struct Case {
    std::vector<encoders::TReplaceAnswer> Answers;
    int Asked;
    bool Started;
    bool SongReplaced;
    int LinesLeft;
  };
  using A = encoders::TReplaceAnswer;
  const Case cases[] = {
      {{A::Cancel}, 1, false, false, 2},
      {{A::Skip, A::Skip}, 2, true, false, 2},
      {{A::Replace, A::Skip}, 2, true, true, 1},
      {{A::ReplaceAll}, 1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked);
    WriteWav(original, MakeSweep(44100, 2, 1.5));
    shell->lbOriginals.Clear();
    shell->AddFile(env.Dir.File("song.mp3"));
    shell->AddFile(env.Dir.File("other.mp3"));
    std::vector<std::string> asked;
    shell->OnAskReplace = [&](const std::string& File) {
      asked.push_back(File);
      return c.Answers[asked.size() - 1];
    };
    encoders::TExternalCommandRunner again;
    EXPECT_EQ(shell->pbDecodeClick(again), c.Started);
    if (c.Started) {
      ASSERT_TRUE(again.WaitUntilClosed(std::chrono::seconds(60)));
    }
    EXPECT_EQ(static_cast<int>(asked.size()), c.Asked);
    EXPECT_EQ(asked.front(), original);
    EXPECT_EQ(ReadFileBytes(original) != before, c.SongReplaced);
    EXPECT_EQ(shell->lbOriginals.Count(), c.LinesLeft);
  }
  EXPECT_TRUE(env.Boxes.empty());
}

// Every failing program of a decode or external run is named with its
// error output in one message at the end of the run.
TEST(ShellThreaded, FailingExternalRunsAreReported) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  const std::string wav = env.Dir.File("a.wav");
  WriteWav(wav, MakeSweep(44100, 2, 0.3));
  const std::string script = env.Dir.File("fail.sh");
  WriteFileBytes(script, "#!/bin/sh\necho \"fail.sh: cannot write $2\" >&2\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);

  // A program that fails: its error output reaches the message.
  encoders::TExtMP3EncoderModel failing;
  failing.dfsProgram = script;
  failing.dfsArguments = "$1 $2";
  failing.dfsFileExtension = "mp3";
  shell->AddFile(wav);
  // The runner's window shows the failures in one box when the run closes.
  std::string failure;
  {
    encoders::TExternalCommandRunner runner;
    ASSERT_TRUE(shell->RunExternal(failing, runner));
    ASSERT_TRUE(runner.WaitUntilClosed(std::chrono::seconds(60)));
    ASSERT_EQ(runner.Failures().size(), 1u);
    failure = runner.FailureText();
  }
  EXPECT_TRUE(env.Boxes.empty()) << env.Boxes.front();
  EXPECT_NE(failure.find(wav), std::string::npos) << failure;
  EXPECT_NE(failure.find("fail.sh: cannot write"), std::string::npos) << failure;

  // A missing output folder is made, as Encode does.
  env.Boxes.clear();
  encoders::TExtMP3EncoderModel copy;
  copy.dfsProgram = "/bin/cp";
  copy.dfsArguments = "$1 $2";
  copy.dfsFileExtension = "copy";
  shell->SetOutputFolder(env.Dir.File("out/new/folder"));
  shell->AddFile(wav);
  {
    encoders::TExternalCommandRunner runner;
    ASSERT_TRUE(shell->RunExternal(copy, runner));
    ASSERT_TRUE(runner.WaitUntilClosed(std::chrono::seconds(60)));
    EXPECT_TRUE(runner.Failures().empty());
  }
  EXPECT_TRUE(fs::exists(env.Dir.File("out/new/folder/a.copy")));
  EXPECT_TRUE(env.Boxes.empty()) << env.Boxes.front();

  // A decode that lame cannot write.
  WriteFileBytes(env.Dir.File("blocker"), "a file where a folder should be");
  shell->SetOutputFolder(env.Dir.File("blocker/out"));
  ASSERT_EQ(RunShell("lame --quiet '" + wav + "' '" + env.Dir.File("a.mp3") + "'"), 0);
  shell->AddFile(env.Dir.File("a.mp3"));
  {
    encoders::TExternalCommandRunner runner;
    ASSERT_TRUE(shell->pbDecodeClick(runner));
    ASSERT_TRUE(runner.WaitUntilClosed(std::chrono::seconds(60)));
    failure = runner.FailureText();
  }
  // The folder that cannot be made is told at once, the failed line at the end.
  EXPECT_EQ(env.Boxes, std::vector<std::string>{"The program cant create or find the \"" +
                                                env.Dir.File("blocker/out") + "\" directory"});
  EXPECT_NE(failure.find(env.Dir.File("a.mp3")), std::string::npos) << failure;
}
