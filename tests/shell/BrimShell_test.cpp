// The encoder shell's controller: settings and sessions through a restart,
// the track list commands, and whole batches through the real chain and the
// encoder libraries of the build, checked by decoding with lame.
#include <gtest/gtest.h>

#include <filesystem>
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

// A shell whose MP3 options choose LAME, with its output folder in the test's folder.
std::unique_ptr<TFormBrimShell> LameShell(ShellEnv& Env) {
  // Marking the program as installed has to come before FormCreate(), or the first-run prompt
  // would add a box to the ones the tests count. The shell uses the environment's store and
  // folder, so callers declare Env before the pointer returned here and it is destroyed after it.
  Env.Installed();
  auto shell = std::make_unique<TFormBrimShell>();
  shell->FormCreate();
  shell->Options.SetEncoderType(TBMMP3EncoderType::bmetLameEnc);
  // Index 1 goes with LAME; the test of a track's own encoder uses 0 together with the plug-in
  // encoder.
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
  // Both runs share the settings store of env. The first run leaves Installed at 1 even though the
  // answer was No, and that value keeps the second run silent.
  for (int run = 0; run < 2; ++run) {
    TFormBrimShell shell;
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
  // The session's file name must be in the store before FormCreate(), which reads it.
  env.Reg().WriteString(kShellKey, "SessionFile", session);
  {
    TFormBrimShell shell;
    shell.FormCreate();
    // Neither WAV file is made on disk: adding a line and bringing it back from the session do not
    // need the audio.
    shell.AddFile(env.Dir.File("one.wav"));
    shell.AddFile(env.Dir.File("two.wav"));
    // The artist is set on the second line only, so a session that mixed up the lines' data would
    // show.
    shell.lbOriginals.Data(1)->SetArtist("Band");
    shell.SetOutputFolder(env.Dir.File("mp3"));
    shell.ApplyFont("Mono", true, 0x00FFFF, 0x112233);
    shell.SetBounds({10, 20, 700, 500});
    shell.FormClose();
    shell.FormDestroy();
  }
  TFormBrimShell again;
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
  // The bounds are given as left, top, width and height, so 700 is the third value and 20 the
  // second.
  EXPECT_EQ(again.Bounds.Width, 700);
  EXPECT_EQ(again.Bounds.Top, 20);

  // Emptied and closed: an empty list is not written, the old tracks come back.
  again.pbRemoveAllClick();
  again.FormClose();
  // The style is "Bold" exactly; the word in lower case is not bold.
  env.Reg().WriteString(kShellKey, "lbOriginals.Font.Style", "bold");
  // The lower-case word is written after again.FormClose(), which stores the font itself, and
  // before the FormCreate() that reads it; in another order the test would see the shell's own
  // value.
  TFormBrimShell third;
  third.FormCreate();
  EXPECT_EQ(third.lbOriginals.Count(), 2);
  EXPECT_FALSE(third.FontBold);
  EXPECT_TRUE(env.Boxes.empty());
}

// Closing writes every setting that changed with one replacement of the
// store file (it used to be one locked, synced replacement per value).
TEST(Shell, ClosingReplacesTheSettingsFileOnce) {
  ShellEnv env;
  env.Installed();
  TFormBrimShell shell;
  shell.FormCreate();
  shell.SetOutputFolder(env.Dir.File("mp3"));
  shell.ApplyFont("Mono", true, 0x00FFFF, 0x112233);
  shell.SetBounds({10, 20, 700, 500});
  // The count is taken right before closing, so replacements made by the setup and by FormCreate()
  // do not enter the difference.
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
  shell.FormCreate();
  // A session file that is named in the settings but absent gives an empty list without a message.
  EXPECT_EQ(shell.lbOriginals.Count(), 0);
  EXPECT_TRUE(env.Boxes.empty());

  // Load Session of a file that no longer exists changes nothing.
  shell.AddFile("/a.wav");
  shell.LoadSession(env.Dir.File("missing.m3u"));
  // One line and the old session name show that the failed load neither cleared the list nor took
  // over the new name.
  EXPECT_EQ(shell.lbOriginals.Count(), 1);
  EXPECT_EQ(shell.SessionFile, env.Dir.File("gone.m3u"));

  // Save As onto an existing file, answered with Cancel: the file stays,
  // the save folder follows the choice.
  fs::create_directories(env.Dir.File("keep"));
  const std::string existing = env.Dir.File("keep/old.m3u");
  // The old file holds the header alone, so any track written into it would change the comparison
  // after Cancel.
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
  // The path of the added line is now in the file, so OK really replaced the content and did more
  // than change the name.
  EXPECT_NE(ReadFileBytes(existing).find("/a.wav"), std::string::npos);
}

TEST(Shell, ListCommandsWorkOnTheFocusedLineAndTheSelection) {
  ShellEnv env;
  env.Installed();
  TFormBrimShell shell;
  shell.FormCreate();
  // The encoder is chosen before the files are added, because a new line is filled from the
  // options: it takes their encoder text and output format, and its name from the last part of the
  // path.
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
  // The call hands out a record to edit, and null would mean that there is nothing to edit. The
  // changes count for the selected lines once EndAudioFileOptions(true) is called.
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
  // The folder is read before the list gets the focus, so the last check can tell a changed label
  // from a changed setting.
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

TEST(ShellThreaded, StopDuringTheSecondFileKeepsTheRestForTheNextBatch) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  auto shell = LameShell(env);
  for (int i = 0; i < 3; ++i) {
    const std::string wav = env.Dir.File("long" + std::to_string(i) + ".wav");
    // Eight seconds of sound give the test time to press Stop while the second file is still being
    // converted. All three sources are equal, so their complete MP3 files can be compared by size.
    WriteWav(wav, MakeSweep(44100, 2, 8.0));
    shell->AddFile(wav);
  }
  int closed = 0;
  shell->OnProgressClose = [&] { ++closed; };
  shell->pbConvertClick();
  // A count of 2 says that the second file has started, and the position says that part of it has
  // been read. Without the second condition Stop could come before any output exists.
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] { return shell->StartedCount == 2 && shell->Trigger.Position() > 100000; },
      std::chrono::seconds(120)));
  shell->pbStopClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  EXPECT_GE(closed, 1) << "the progress window closes when a batch ends by Stop";
  EXPECT_TRUE(shell->pbConvertEnabled);
  // The finished first file and the one cut by Stop have both left the list, so only the third
  // waits for the next batch.
  ASSERT_EQ(shell->lbOriginals.Count(), 1);
  EXPECT_EQ(shell->lbOriginals.Strings(0), env.Dir.File("long2.wav"));
  const auto full = fs::file_size(env.Dir.File("out/long0.mp3"));
  const auto cut = fs::file_size(env.Dir.File("out/long1.mp3"));
  EXPECT_GT(cut, 0u);
  // The cut file keeps what was encoded up to Stop: more than nothing, less than the complete
  // first file made from the same sound.
  EXPECT_LT(cut, full);
  EXPECT_TRUE(env.Boxes.empty());

  shell->pbConvertClick();
  ASSERT_TRUE(WaitBatchEnd(*shell));
  EXPECT_EQ(shell->lbOriginals.Count(), 0);
  // The remaining track is converted in full with the same settings, so its size equals that of
  // the first file.
  EXPECT_EQ(fs::file_size(env.Dir.File("out/long2.mp3")), full);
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

TEST(ShellThreaded, ABatchStopsAtATrackItCannotConvert) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  struct Case {
    const char* What;
    // Runs after the lines were added, so it can overwrite a good file or change a line's data
    // just before the conversion.
    std::function<void(ShellEnv&, TFormBrimShell&, const std::string& Bad)> Spoil;
    // It is also the number of tracks converted before the stop: index 1 leaves 3 - 1 = 2 lines,
    // index 0 leaves all three.
    int BadIndex; // the line the batch stops at
    bool Message; // whether the user is told why
  };
  const Case cases[] = {
      {"not a WAV file",
       [](ShellEnv&, TFormBrimShell&, const std::string& Bad) {
         // Input that cannot be read as a WAV file ends the batch without a box, here and in the
         // 0-byte case; the two cases after them must tell the user.
         WriteFileBytes(Bad, "this is text, not RIFF");
       },
       1, false},
      {"a 0-byte file",
       [](ShellEnv&, TFormBrimShell&, const std::string& Bad) { WriteFileBytes(Bad, ""); }, 1,
       false},
      {"no encoder named",
       [](ShellEnv&, TFormBrimShell& S, const std::string&) {
         S.lbOriginals.Data(1)->SetEncoder(encoders::kNoEncoderDescription);
       },
       1, true},
      {"an output folder that cannot be made",
       [](ShellEnv& E, TFormBrimShell& S, const std::string&) {
         // A folder cannot be made below a regular file, so "blocker/out" fails on any run. It
         // concerns the first track already, hence index 0.
         WriteFileBytes(E.Dir.File("blocker"), "a file where a folder should be");
         S.SetOutputFolder(E.Dir.File("blocker/out"));
       },
       0, true},
  };
  const char* names[] = {"a.wav", "b.wav", "c.wav"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Every case gets its own folder, store and boxes, so files and messages of one case cannot
    // satisfy the next.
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
    // The track after the failing one must not be tried. In the first three cases it is a good
    // file, so its absence shows that the batch stopped and did not skip ahead.
    EXPECT_FALSE(fs::exists(env.Dir.File("out/c.mp3")));
    if (c.Message) {
      ASSERT_EQ(env.Boxes.size(), 1u);
      // The message must name the file that caused the stop; the rest of its wording is left open.
      EXPECT_NE(env.Boxes[0].find(bad), std::string::npos) << env.Boxes[0];
    } else {
      EXPECT_TRUE(env.Boxes.empty());
    }
    const bool first = fs::exists(env.Dir.File("out/a.mp3"));
    // The first track has an MP3 exactly when the failing line comes after it.
    EXPECT_EQ(first, c.BadIndex > 0);
    if (first) {
      // The playlist lists only what was converted, without the failing track.
      EXPECT_EQ(PlaylistPaths(env.Dir.File("out/playlist.m3u")),
                std::vector<std::string>{env.Dir.File("out/a.mp3")});
    }
  }
}

TEST(ShellThreaded, ClosingDuringABatchKeepsTheConvertingLineInTheSession) {
  if (!HaveLame()) {
    GTEST_SKIP() << "lame missing";
  }
  ShellEnv env;
  // This is written before LameShell(), which calls FormCreate() and so reads the session's name.
  env.Reg().WriteString(kShellKey, "SessionFile", env.Dir.File("session.m3u"));
  auto shell = LameShell(env);
  const std::string wav = env.Dir.File("long.wav");
  // Twenty seconds of sound keep the file open long enough for the close to fall into its
  // conversion.
  WriteWav(wav, MakeSweep(44100, 2, 20.0));
  shell->AddFile(wav);
  shell->pbConvertClick();
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return shell->Trigger.Position() > 50000; },
                                              std::chrono::seconds(60)));
  // What the window does on close: settings and session are written, then
  // the controller goes and ends the file where it is.
  shell->FormClose();
  shell->FormDestroy();
  // The controller is destroyed before the files are looked at, because its end is what closes the
  // unfinished MP3.
  shell.reset();
  EXPECT_NE(ReadFileBytes(env.Dir.File("session.m3u")).find(wav), std::string::npos)
      << "the track was not finished, so it stays in the session";
  // The part encoded so far stays on disk, although the track also remains in the session.
  EXPECT_TRUE(fs::exists(env.Dir.File("out/long.mp3")));
}
