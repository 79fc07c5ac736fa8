// The recorder's track-list commands over its controller: playing, stepping,
// renaming, clearing and exporting the tracks a list recorded, wherever each
// was written, and handing the list to the encoder shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audio/WaveOutTestUtil.h"
#include "formats/M3UListBox.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/WaveDriver.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderHandOff.h"
#include "recorder/TrackCommands.h"
#include "support/TestSupport.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla;
using namespace brimla::recorder;
using brimla::test::ReadFileBytes;
using brimla::test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// The fixture gives each test one recorder over test wave devices, with a temporary folder and a
// registry file inside it. Message boxes are collected in Boxes and answered with Answer, so no
// test waits for a user. A track can lie in Out, the current output folder, or in Other, which
// tells a lookup by the row's stored path from a lookup by folder and name.
class RecorderCommands : public ::testing::Test {
protected:
  void SetUp() override {
    platform::Registry::Reset();
    platform::MainThread::SetCurrentAsMain();
    // The hook captures the fixture, so TearDown has to put the old hook back before the fixture
    // is gone. Answer is read at each box, which lets a test change it between two clicks.
    FOldHook = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R);
      return Answer;
    });
    // Marked as installed before FormCreate, or the first-run prompt would land in Boxes and upset
    // the tests that count its entries.
    platform::Registry::CurrentUser().WriteBool(kMainKey, "Installed", true);
    fs::create_directories(Out);
    fs::create_directories(Other);
    FOldCwd = fs::current_path();
    // Relative paths now resolve inside the temporary folder. TearDown goes back to the old folder
    // before Dir is destroyed.
    fs::current_path(Dir.Path());
    TRecorderDrivers d;
    d.WaveIn = Input.Table();
    // With RealPlayback set, the output table stays as TRecorderDrivers makes it. A derived
    // fixture therefore has to set the flag before it calls this SetUp.
    if (!RealPlayback) {
      d.WaveOut = Output.Table();
    }
    Rec = std::make_unique<TFormAudioRecorderMain>(std::move(d));
    Rec->FormCreate();
    // Comes after FormCreate, so that a folder chosen during start-up does not replace the test's
    // own.
    Rec->SetOutputFolder(Out);
  }
  void TearDown() override {
    // The recorder goes first, while the message hook, the current folder and the registry are
    // still those of the test.
    Rec.reset();
    platform::SetMessageHook(FOldHook);
    fs::current_path(FOldCwd);
    platform::Registry::Reset();
  }
  // A row as the recorder makes it, its file written to Folder.
  std::string AddTrack(const std::string& Folder, const std::string& Name,
                       const std::string& Bytes = "RIFF") {
    // Row counts tracks from 1 and Tracks counts from 0, so the first track is Row 1 and
    // Tracks[0]. Starting at the last row, AdvanceTrackRow goes on to a new one at the end, and
    // that row stays current for the command under test.
    Rec->Row = Rec->RowCount() - 1;
    Rec->AdvanceTrackRow();
    TTrackRow& r = Rec->Tracks[static_cast<size_t>(Rec->Row - 1)];
    r.Name = Name;
    r.FilePath = Folder + "/" + Name;
    WriteFileBytes(r.FilePath, Bytes);
    return r.FilePath;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const TTrackRow& r : Rec->Tracks) {
      n.push_back(r.Name);
    }
    return n;
  }

  // Declared ahead of the members below because their initialisers call Dir.File, and members are
  // initialised in the order of their declaration.
  test::TempDir Dir;
  test::ScopedEnv Registry{"BRIMLA_REGISTRY", Dir.File("registry.reg")};
  std::string Out = Dir.File("out");
  // The space in the folder name puts a path with a space through each command that uses Other.
  std::string Other = Dir.File("source path");
  bool RealPlayback = false;
  // Both devices stand before Rec, so they outlive the recorder that was given their tables.
  platform::TTestWaveIn Input;
  platform::TTestWaveOut Output;
  std::unique_ptr<TFormAudioRecorderMain> Rec;
  std::vector<platform::TMessageRequest> Boxes;
  platform::TModalResult Answer = platform::TModalResult::mrYes;

private:
  platform::TMessageHook FOldHook;
  fs::path FOldCwd;
};

// The extension is matched without regard to case and kept as typed, but added in lower case.
// Another ending does not count: "a.b" becomes "a.b.wav". Empty text and the bare word "wav" both
// give ".wav", a name that RenameTrack is expected to refuse below.
TEST(TrackNameText, ExtensionRuleOfTheEditDialog) {
  const struct {
    const char* Text;
    const char* Result;
  } cases[] = {
      {"My Song", "My Song.wav"},
      {"My Song.WAV", "My Song.WAV"},
      {"My Song.wav", "My Song.wav"},
      {"a.b", "a.b.wav"},
      {"", ".wav"},
      {"wav", ".wav"},
      {"Live 007.Wav", "Live 007.Wav"},
      {"Ünïcode", "Ünïcode.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextWithExtension(c.Text, "WAV"), c.Result) << c.Text;
  }
}

// Each row's own file is renamed, in the folder it was written to; a name the
// file system would take another way is refused and the cell keeps its name.
TEST_F(RecorderCommands, RenameRulesAndTheRowsOwnFolder) {
  // Quotes, a semicolon, a leading dash and non-ASCII letters are ordinary name characters and
  // must reach the file unchanged. A slash would lead out of the row's folder, and "Taken" turns
  // into Taken.wav, which is already there.
  const struct {
    const char* Text;
    const char* Name; // the row's name afterwards
    bool Renamed;
  } cases[] = {
      {"My Song", "My Song.wav", true},
      {"My Song.WAV", "My Song.WAV", true},
      {"it's \"quoted\"; x", "it's \"quoted\"; x.wav", true},
      {"-rf Ünïcode", "-rf Ünïcode.wav", true},
      {"../escape", "Track001.wav", false},
      {"sub/dir", "Track001.wav", false},
      {"", "Track001.wav", false},
      {"wav", "Track001.wav", false},
      {"Taken", "Track001.wav", false}, // Taken.wav exists beside it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Each case starts from an empty list and an empty folder. Otherwise the new track would not
    // be Tracks[0], and a file renamed by an earlier case could still be in the way.
    Rec->Tracks.clear();
    Rec->lbM3U.Clear();
    fs::remove_all(Other);
    fs::create_directories(Other);
    WriteFileBytes(Other + "/Taken.wav", "other file");
    // The output folder holds a file of the same name that this list never recorded.
    WriteFileBytes(Out + "/Track001.wav", "not ours");
    AddTrack(Other, "Track001.wav", "ours");
    std::string error;
    EXPECT_EQ(RenameTrack(*Rec, c.Text, &error), c.Renamed) << error;
    // For a refused name c.Name is still Track001.wav, so these three checks serve both outcomes:
    // the row's name, its path and the file on disk have to agree.
    EXPECT_EQ(Rec->Tracks[0].Name, c.Name);
    EXPECT_EQ(Rec->Tracks[0].FilePath, Other + "/" + c.Name);
    EXPECT_EQ(ReadFileBytes(Other + "/" + c.Name), "ours");
    EXPECT_EQ(ReadFileBytes(Other + "/Taken.wav"), "other file");
    EXPECT_EQ(ReadFileBytes(Out + "/Track001.wav"), "not ours");
    // The old file is gone exactly when the rename took place, and an error text is present
    // exactly when it did not.
    EXPECT_EQ(c.Renamed, !fs::exists(Other + "/Track001.wav"));
    EXPECT_EQ(c.Renamed, error.empty());
  }
}

TEST(RenameNoReplace, NeverReplacesAndReportsWhy) {
  test::TempDir dir;
  WriteFileBytes(dir.File("a"), "A");
  WriteFileBytes(dir.File("b"), "B");
  std::string error;
  // A plain POSIX rename would replace b without a word, so the contents of both files are checked
  // after the refusal.
  EXPECT_FALSE(RenameNoReplace(dir.File("a"), dir.File("b"), &error));
  EXPECT_NE(error.find("already exists"), std::string::npos) << error;
  EXPECT_EQ(ReadFileBytes(dir.File("a")), "A");
  EXPECT_EQ(ReadFileBytes(dir.File("b")), "B");
  // A failed rename must not leave a target behind: the next call renames to the same "c" and
  // would be refused if it existed.
  EXPECT_FALSE(RenameNoReplace(dir.File("missing"), dir.File("c"), &error));
  EXPECT_TRUE(RenameNoReplace(dir.File("a"), dir.File("c"), &error));
  EXPECT_FALSE(fs::exists(dir.File("a")));
  EXPECT_EQ(ReadFileBytes(dir.File("c")), "A");
}

// Clear deletes exactly the files the list recorded, wherever they lie.
TEST_F(RecorderCommands, ClearDeletesOnlyTheListedFiles) {
  const std::string a = AddTrack(Other, "Track001.wav");
  const std::string b = AddTrack(Out, "Track002.wav");
  WriteFileBytes(Out + "/Track001.wav", "not ours");
  WriteFileBytes(Other + "/Track002.wav", "not ours");
  Answer = platform::TModalResult::mrNo;
  Rec->miNewClick();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Do you wan't to delete all the files in the Track List?");
  // Enter answers No: the question deletes every recording of the list.
  EXPECT_EQ(Boxes[0].DefaultButton, platform::TModalResult::mrNo);
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  EXPECT_EQ(Rec->Tracks.size(), 2u);
  Answer = platform::TModalResult::mrYes;
  Rec->miNewClick();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(ReadFileBytes(Out + "/Track001.wav"), "not ours");
  EXPECT_EQ(ReadFileBytes(Other + "/Track002.wav"), "not ours");
  EXPECT_TRUE(Rec->Tracks.empty());
  EXPECT_EQ(Rec->lbM3U.Count(), 0);
  EXPECT_EQ(Rec->FTrackCounter, 1);
}

// A recording, Clear refused while it runs, then after it; the next
// recording is Track002.
TEST_F(RecorderCommands, ClearRefusedWhileRecordingThenNextTrackIsTrack002) {
  Input.SetTone(440, 0.5);
  Rec->sbRecordClick();
  ASSERT_TRUE(Rec->FRecording);
  // The test device moves on by Tick, and what it reports to the main thread is handled in
  // ProcessMessages, so the two alternate.
  for (int i = 0; i < 20; ++i) {
    Input.Tick();
    platform::MainThread::ProcessMessages();
  }
  ASSERT_EQ(Rec->Tracks.size(), 1u);
  // Copied now, since Clear removes the row that holds the path.
  const std::string file = Rec->Tracks[0].FilePath;
  Rec->miNewClick();
  EXPECT_TRUE(Boxes.empty()); // not even asked
  EXPECT_EQ(Rec->Tracks.size(), 1u);
  Rec->sbStopClick();
  // Stopping finishes only while the device keeps ticking, so the wait drives it. It also waits
  // for the wave recorder to be closed, not just for FRecording to drop.
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] {
        Input.Tick();
        return !Rec->FRecording && Rec->WaveRecorder.State() == audio::wisClose;
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(fs::exists(file));
  // Answer still has its initial mrYes, so this Clear goes through.
  Rec->miNewClick();
  EXPECT_FALSE(fs::exists(file));
  Rec->sbRecordClick();
  ASSERT_TRUE(Rec->FRecording);
  ASSERT_EQ(Rec->Tracks.size(), 1u);
  EXPECT_EQ(Rec->Tracks[0].Name, "Track002.wav");
  Rec->sbStopClick();
  platform::MainThread::WaitUntil(
      [&] {
        Input.Tick();
        return !Rec->FRecording;
      },
      std::chrono::seconds(10));
}

TEST_F(RecorderCommands, NextAndPreviousWrapAndLeaveAnEmptyListAlone) {
  // On an empty list both buttons leave Row at 0.
  Rec->sbNextClick();
  Rec->sbPreviousClick();
  EXPECT_EQ(Rec->Row, 0);
  for (const char* n : {"a.wav", "b.wav", "c.wav"}) {
    AddTrack(Out, n);
  }
  // With three tracks Next goes from 3 to 1 and Previous from 1 to 3. Row 0 means no track: Next
  // enters the list at 1, Previous stays at 0.
  const struct {
    int From;
    bool Next;
    int To;
  } cases[] = {{3, true, 1},  {1, true, 2},  {0, true, 1},
               {1, false, 3}, {2, false, 1}, {0, false, 0}};
  for (const auto& c : cases) {
    Rec->SetRow(c.From);
    c.Next ? Rec->sbNextClick() : Rec->sbPreviousClick();
    EXPECT_EQ(Rec->Row, c.To) << c.From << (c.Next ? " next" : " previous");
  }
}

// Play finds the track where it was recorded, plays its samples, and Play
// while playing restarts it from its beginning.
TEST_F(RecorderCommands, PlayFindsTheTrackWhereItWasRecordedAndRestarts) {
  // 16384 bytes of 16-bit stereo are 4096 frames, about 93 ms at 44100 Hz.
  const std::string data = test::wave::Pattern(4 * 4096, 7);
  AddTrack(Other, "t.wav", test::waveout::WavFile(test::wave::Pcm(16, 2, 44100), data));
  // A file of the same name in the output folder that cannot be played: looking there instead of
  // at the row's path would fail.
  WriteFileBytes(Out + "/t.wav", "not a wave file");
  Rec->SetRow(1);
  Rec->sbPlayClick();
  ASSERT_TRUE(Rec->FPlaying);
  EXPECT_FALSE(Rec->GridEnabled);
  // Some output is taken before the second Play, so a player that merely carried on would come up
  // short of the full data in the comparison below.
  Output.Play(4096);
  platform::MainThread::ProcessMessages();
  Rec->sbPlayClick(); // restart
  ASSERT_TRUE(Rec->FPlaying);
  // Drops what the first run delivered, so that Played() can be compared with the whole track.
  Output.ClearPlayed();
  ASSERT_TRUE(platform::MainThread::WaitUntil(
      [&] {
        Output.Play();
        return !Rec->FPlaying;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(Output.Played(), data);
  EXPECT_TRUE(Rec->GridEnabled);
}

// A playback failure that reaches no caller (in a done handler) is shown as
// an error box with the device's text and ends the playback; one that Play
// raises is shown once, by Play's own catch.
TEST_F(RecorderCommands, PlaybackFailuresAreShownOnce) {
  const std::string data = test::wave::Pattern(8 * 4096, 8);
  AddTrack(Other, "t.wav", test::waveout::WavFile(test::wave::Pcm(16, 2, 44100), data));
  Rec->SetRow(1);
  Rec->sbPlayClick();
  ASSERT_TRUE(Rec->FPlaying);
  Output.FailCall("UnprepareHeader", platform::MMSYSERR_ERROR, 1);
  Output.Play();
  platform::MainThread::ProcessMessages();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Type, platform::TMsgDlgType::mtError);
  EXPECT_EQ(Boxes[0].Text, "WaveOutUnprepareHeader:\n\rThe device reported an unspecified error.");
  EXPECT_FALSE(Rec->FPlaying);
  EXPECT_EQ(Rec->WavePlayer.State(), audio::wosClose);

  Boxes.clear();
  Output.FailCall("Open", platform::MMSYSERR_ALLOCATED, 1);
  Rec->sbPlayClick();
  platform::MainThread::ProcessMessages();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text.rfind("WaveOutOpen:", 0), 0u) << Boxes[0].Text;
  EXPECT_FALSE(Rec->FPlaying);
}

TEST_F(RecorderCommands, ExportWritesEachRowsOwnPathAndReportsAFailedWrite) {
  // The semicolon, the quotes and the leading dash have to survive both writing the list and
  // reading it back.
  AddTrack(Other, "one; \"x\".wav");
  AddTrack(Out, "-two.wav");
  const std::string list = Dir.File("list.m3u");
  ASSERT_TRUE(ExportTrackList(*Rec, list));
  formats::TM3uListBox read;
  read.LoadFromFile(list);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.Strings(0), Other + "/one; \"x\".wav");
  EXPECT_EQ(read.Strings(1), Out + "/-two.wav");
  EXPECT_TRUE(Boxes.empty());

  // The folder does not exist, so the list cannot be written. Boxes was empty until here, which
  // ties the one error box to this failure.
  EXPECT_FALSE(ExportTrackList(*Rec, Dir.File("no such folder/list.m3u")));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Can not save the file list to the registry!");
  EXPECT_EQ(Boxes[0].Type, platform::TMsgDlgType::mtError);
}

TEST(EncoderShellProgram, BesideTheRecorderUnlessAnAbsolutePathIsStored) {
  // A relative path starts at the recorder's own folder, backslashes count as separators, and
  // ".exe" is dropped in either case. Thus "..\tools\" with "shell.exe" gives /opt/b/tools/shell.
  // An empty file name falls back to BrimlaLameEncoder, and an absolute one makes the path
  // irrelevant.
  const struct {
    const char* Path;
    const char* Filename;
    const char* Program;
  } cases[] = {
      {".\\", "BrimlaLameEncoder.exe", "/opt/b/bin/BrimlaLameEncoder"},
      {"", "", "/opt/b/bin/BrimlaLameEncoder"},
      {".", "BrimlaLameEncoder", "/opt/b/bin/BrimlaLameEncoder"},
      {"/usr/local/bin", "BrimlaLameEncoder.EXE", "/usr/local/bin/BrimlaLameEncoder"},
      {"/usr/local/bin/", "other", "/usr/local/bin/other"},
      {"..\\tools\\", "shell.exe", "/opt/b/tools/shell"},
      {"x", "/abs/shell", "/abs/shell"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncoderShellProgram(c.Path, c.Filename, "/opt/b/bin"), c.Program)
        << c.Path << " " << c.Filename;
  }
}

TEST(StartProgram, MissingOrNotExecutableIsReported) {
  test::TempDir dir;
  std::string error;
  EXPECT_EQ(StartProgram(dir.File("missing"), &error), -1);
  EXPECT_NE(error.find(dir.File("missing")), std::string::npos) << error;
  // The content is a valid script, but without execute permission it cannot be started. The error
  // text is cleared first, so this failure has to supply its own.
  WriteFileBytes(dir.File("plain"), "#!/bin/sh\nexit 0\n");
  error.clear();
  EXPECT_EQ(StartProgram(dir.File("plain"), &error), -1);
  EXPECT_FALSE(error.empty());
}

// The hand-off: the session playlist holds each track's own path, the store
// names it, and the shell is started without arguments and waited for.
TEST_F(RecorderCommands, HandOffWritesTheSessionAndStartsTheShellWithoutArguments) {
  AddTrack(Other, "My Song.wav");
  AddTrack(Out, "Track002.wav");
  const std::string bin = Dir.File("bin dir");
  fs::create_directories(bin);
  const std::string standIn = bin + "/standin";
  // Records its arguments and the session file it finds through the store.
  WriteFileBytes(standIn, "#!/bin/sh\n"
                          "printf '%s\\n' \"$#\" \"$0\" > \"" +
                              Dir.File("argv.txt") +
                              "\"\n"
                              "cp \"" +
                              Rec->FSessionPlaylist + "\" \"" + Dir.File("seen.m3u") +
                              "\"\n"
                              // as the shell does after a batch: its empty list written back
                              ": > \"" +
                              Rec->FSessionPlaylist + "\"\n");
  ::chmod(standIn.c_str(), 0755);
  platform::Registry& r = platform::Registry::CurrentUser();
  r.WriteString(kEncoderShellKey, "Path", bin);
  r.WriteString(kEncoderShellKey, "Filename", "standin.exe");

  TRecorderHandOff handOff(*Rec);
  ASSERT_TRUE(handOff.Start()) << (Boxes.empty() ? "" : Boxes[0].Text);
  EXPECT_TRUE(handOff.Running());
  EXPECT_EQ(r.ReadString(kEncoderShellKey, "SessionFile", ""), Rec->FSessionPlaylist);
  for (int i = 0; i < 500 && !handOff.Ended(); ++i) {
    usleep(10000);
  }
  ASSERT_FALSE(handOff.Running());
  // The program the store names, beside nothing else: no arguments.
  EXPECT_EQ(ReadFileBytes(Dir.File("argv.txt")), "0\n" + standIn + "\n");
  formats::TM3uListBox seen;
  seen.LoadFromFile(Dir.File("seen.m3u"));
  ASSERT_EQ(seen.Count(), 2);
  EXPECT_EQ(seen.Strings(0), Other + "/My Song.wav");
  EXPECT_EQ(seen.Strings(1), Out + "/Track002.wav");
  // The recorder's session list is whole again once the shell has ended.
  formats::TM3uListBox after;
  after.LoadFromFile(Rec->FSessionPlaylist);
  EXPECT_EQ(after.Count(), 2);
  EXPECT_TRUE(Boxes.empty());
}

// One shell at a time, none while recording; while it runs a remote command
// is refused with the reason, and so it is while a dialog is open.
TEST_F(RecorderCommands, RemoteCommandsAreRefusedWhileTheShellRunsOrADialogIsOpen) {
  const struct {
    bool Shell, Dialog;
    const char* Refusal;
  } cases[] = {
      {false, false, ""},
      {false, true, kDialogOpenRefusal},
      {true, false, kShellOpenRefusal},
      {true, true, kShellOpenRefusal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemoteCommandRefusal(c.Shell, c.Dialog), c.Refusal) << c.Shell << c.Dialog;
  }

  // The stand-in runs until the test opens its fifo for writing.
  const std::string fifo = Dir.File("go");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string standIn = Dir.File("standin");
  WriteFileBytes(standIn, "#!/bin/sh\ncat \"" + fifo + "\" > /dev/null\n");
  ::chmod(standIn.c_str(), 0755);
  platform::Registry& r = platform::Registry::CurrentUser();
  r.WriteString(kEncoderShellKey, "Path", Dir.Path());
  r.WriteString(kEncoderShellKey, "Filename", "standin");

  TRecorderHandOff handOff(*Rec);
  EXPECT_TRUE(handOff.Ended()); // none started
  Rec->FRecording = true;
  EXPECT_FALSE(handOff.Start());
  EXPECT_FALSE(handOff.Running());
  Rec->FRecording = false;
  ASSERT_TRUE(handOff.Start()) << (Boxes.empty() ? "" : Boxes[0].Text);
  EXPECT_TRUE(handOff.Running());
  EXPECT_FALSE(handOff.Start());
  EXPECT_FALSE(handOff.Ended());
  EXPECT_EQ(handOff.RemoteRefusal(false), kShellOpenRefusal);
  EXPECT_EQ(handOff.RemoteRefusal(true), kShellOpenRefusal);

  ::close(::open(fifo.c_str(), O_WRONLY)); // waits for the stand-in to open it
  for (int i = 0; i < 500 && !handOff.Ended(); ++i) {
    usleep(10000);
  }
  EXPECT_FALSE(handOff.Running());
  EXPECT_EQ(handOff.RemoteRefusal(false), "");
  EXPECT_EQ(handOff.RemoteRefusal(true), kDialogOpenRefusal);
  EXPECT_TRUE(Boxes.empty());
}

// Playback through real ALSA: a PCM of type file writes what the player plays.
class RecorderAlsaPlayback : public RecorderCommands {
protected:
  // The configuration file and the flag come before the base SetUp, because that is where the
  // recorder and its output table are made.
  void SetUp() override {
    WriteFileBytes(Conf, "pcm.brimlaplay {\n  type file\n  slave.pcm \"null\"\n  file \"" + Raw +
                             "\"\n  format \"raw\"\n  hint { show on\n description \"Brimla "
                             "test playback\" }\n}\n");
    RealPlayback = true;
    RecorderCommands::SetUp();
  }
  test::TempDir AlsaDir;
  std::string Raw = AlsaDir.File("out.raw");
  std::string Conf = AlsaDir.File("asound.conf");
  // The system's configuration is read first and the test's file adds its PCM to it. The null
  // slave discards the sound, so no sound card is needed.
  test::ScopedEnv Alsa{"ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf:" + Conf};
};

TEST_F(RecorderAlsaPlayback, PlayWritesTheTracksSamples) {
  // Stays negative when the PCM is not in the list, and the assertion below then ends the test.
  int32_t dev = -2;
  for (uint32_t i = 0; i < Rec->WaveOut.NumDevs(); ++i) {
    if (platform::AlsaWaveOutPcmName(static_cast<int32_t>(i)) == "brimlaplay") {
      dev = static_cast<int32_t>(i);
    }
  }
  ASSERT_GE(dev, 0);
  Rec->WavePlayer.SetDeviceID(dev);
  const std::string data = test::wave::Pattern(44100 * 4 / 2, 11); // half a second
  AddTrack(Other, "played.wav", test::waveout::WavFile(test::wave::Pcm(16, 2, 44100), data));
  Rec->SetRow(1);
  Rec->sbPlayClick();
  ASSERT_TRUE(Rec->FPlaying);
  ASSERT_TRUE(
      platform::MainThread::WaitUntil([&] { return !Rec->FPlaying; }, std::chrono::seconds(30)));
  // The raw format has no header, so the file has to equal the samples byte for byte.
  EXPECT_EQ(ReadFileBytes(Raw), data);
}

} // namespace

namespace {

// Audio Source Data: only checked fields are taken, a path becomes the
// output folder, and the listed tracks' entries follow.
TEST_F(RecorderCommands, AudioSourceDataTakesCheckedFieldsOnly) {
  // Added before the dialog's values are accepted, so there is an existing entry that has to take
  // them over.
  AddTrack(Out, "a.wav");
  Rec->FAudioSource->SetArtist("Old artist");
  TAudioFileInfoModel v;
  v.Artist = "New \"artist\"; Ü";
  v.Album = "New album";
  v.Year = 2026;
  v.Genre = "Rock";
  v.Path = Other;
  // Year, Genre and Path are taken below without their boxes being set here, so those boxes start
  // out checked. Album's value is filled in but unchecked and must not arrive.
  v.ArtistOn = true;
  v.AlbumOn = false;
  AudioSourceDataAccepted(*Rec, v);
  EXPECT_EQ(Rec->FAudioSource->Artist(), "New \"artist\"; Ü");
  EXPECT_EQ(Rec->FAudioSource->Album(), "");
  EXPECT_EQ(Rec->FAudioSource->Year(), "2026");
  EXPECT_EQ(Rec->GetOutputFolder(), Other);
  EXPECT_EQ(Rec->lbM3U.Data(0)->Artist(), "New \"artist\"; Ü");
  EXPECT_EQ(Rec->lbM3U.Data(0)->Genre(), "Rock");
  EXPECT_FALSE(Rec->AudioFileInfo.AlbumOn);
  // The row keeps the file it was written to.
  EXPECT_EQ(Rec->Tracks[0].FilePath, Out + "/a.wav");

  // With the path's box cleared the output folder stays.
  v.Path = Dir.File("elsewhere");
  v.PathOn = false;
  AudioSourceDataAccepted(*Rec, v);
  EXPECT_EQ(Rec->GetOutputFolder(), Other);
}

// The dialog opens on the audio source's fields, the switches as kept; a
// source without a path takes the output folder, one without a year shows
// this year.
TEST_F(RecorderCommands, AudioSourceDataShowsTheSourcesFields) {
  formats::TM3UData& source = *Rec->FAudioSource;
  source.SetPath("");
  source.SetArtist("Artist");
  source.SetAlbum("Album");
  source.SetGenre("Jazz");
  source.SetYear("");
  Rec->AudioFileInfo.AlbumOn = false;
  Rec->AudioFileInfo.Name = "kept name";
  TAudioFileInfoModel shown = AudioSourceDataShown(*Rec, 2031);
  EXPECT_EQ(shown.Artist, "Artist");
  EXPECT_EQ(shown.Album, "Album");
  EXPECT_EQ(shown.Genre, "Jazz");
  EXPECT_EQ(shown.Name, "kept name");
  EXPECT_EQ(shown.Year, 2031);
  EXPECT_FALSE(shown.AlbumOn);
  EXPECT_TRUE(shown.ArtistOn);
  EXPECT_EQ(shown.Path, Rec->GetOutputFolder());
  EXPECT_EQ(source.Path(), Rec->GetOutputFolder());

  source.SetPath(Other);
  source.SetYear("1999");
  shown = AudioSourceDataShown(*Rec, 2031);
  EXPECT_EQ(shown.Year, 1999);
  EXPECT_EQ(shown.Path, Other);
}

} // namespace
