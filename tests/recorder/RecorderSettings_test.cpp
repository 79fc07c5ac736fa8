// Start-up, the settings kept in the store and what a damaged store gives,
// the first-run prompt, option limits, slider consistency, gate presets,
// track-name lists and the view colours.
#include <gtest/gtest.h>

#include <cmath>

#include "RecorderTestSupport.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;

namespace {

// Starts the recorder's main form on test wave drivers and a registry store of its own, then
// checks its settings, sliders, presets, names and colours. A RecorderEnv holds what outlives one
// form: the store, the folder, the answer given to message boxes and the boxes shown. A second
// RecorderRig on the same env therefore stands for the next start of the program. Tests that must
// prepare the store or a driver failure before start-up pass false to the rig and call FormCreate
// themselves; the others get a form that has already started. Sound moves only when a test ticks
// the input, one buffer a tick.
TEST(RecorderStart, FirstStartWithAnEmptyStore) {
  RecorderEnv env;
  RecorderRig rig(env, false);
  rig.Ctl.FormCreate();
  auto& c = rig.Ctl;
  EXPECT_EQ(c.GetOutputFolder(), env.Dir.Path());
  EXPECT_EQ(c.FSessionPlaylist, env.Dir.Path() + "/brimlaaudiorecorder.m3u");
  EXPECT_EQ(c.StatusPanel[0], "Output Folder");
  EXPECT_EQ(c.StatusPanel[2], "44100 Hz; 16 Bits; Stereo");
  EXPECT_EQ(c.NoiseGate.Position, 132);
  EXPECT_EQ(c.WhideGate.Position, 8);
  EXPECT_EQ(c.MinSec.Position, 132);
  EXPECT_EQ(c.Volume.Position, 100);
  // A gate position is worth about 33.6 ms, so position 8 reads 8 x 33.6 = 268.8, shown as 269 ms.
  EXPECT_EQ(c.lblWhideGateStr, "269 ms");
  EXPECT_EQ(c.lblMinSecStr, "132 s");
  EXPECT_EQ(c.lblVolume, "100 %");
  EXPECT_EQ(c.WhideGate.Min, 2);
  EXPECT_EQ(c.WhideGate.Max, 20);
  // 44100 frames of two channels with two bytes each: 44100 x 4 = 176400.
  EXPECT_EQ(c.FBytesPerSecond, 176400);
  EXPECT_TRUE(c.WaveIn.State() & audio::wisRecord); // the meters see the input
  EXPECT_TRUE(c.InputMessage.empty());
  // The prompt, once, with OK and No; Installed whatever the answer.
  ASSERT_EQ(env.Boxes.size(), 1u);
  EXPECT_EQ(env.Boxes[0], FirstRunText());
  EXPECT_EQ(env.Buttons[0], platform::TMsgButtons::mbOKNo);
  EXPECT_TRUE(env.Reg().ReadBool(kMainKey, "Installed", false));
  // The second form shares the store, where Installed is now set, so the count of boxes stays at
  // one.
  RecorderRig again(env, false);
  again.Ctl.FormCreate();
  EXPECT_EQ(env.Boxes.size(), 1u);
}

TEST(RecorderStart, FirstRunPromptOpensOptionsThenDevicesOnlyOnOk) {
  for (auto answer : {platform::TModalResult::mrOk, platform::TModalResult::mrNo}) {
    // Each answer needs its own env: the first pass sets Installed, and in a shared store the
    // second would show no prompt at all.
    RecorderEnv env;
    env.Answer = answer;
    RecorderRig rig(env, false);
    std::vector<std::string> opened;
    rig.Ctl.OnShowGeneralOptions = [&] {
      opened.push_back("options");
      // Returning false, as from a dialog closed without OK, does not break the chain: the devices
      // dialog is still expected after this one.
      return false;
    };
    rig.Ctl.OnShowDevices = [&] {
      opened.push_back("devices");
      return false;
    };
    rig.Ctl.FormCreate();
    if (answer == platform::TModalResult::mrOk) {
      EXPECT_EQ(opened, (std::vector<std::string>{"options", "devices"}));
    } else {
      EXPECT_TRUE(opened.empty());
    }
    EXPECT_TRUE(env.Reg().ValueExists(kMainKey, "Installed"));
  }
}

TEST(RecorderStart, AMissingInputDeviceLeavesTheProgramUsable) {
  RecorderEnv env;
  RecorderRig rig(env, false);
  // The failure must be in place before FormCreate, which opens the live input. It is used up by
  // that one open, so the recording further down can open its device.
  rig.In.FailCall("Open", platform::MMSYSERR_ALLOCATED, 1);
  env.Installed();
  rig.Ctl.FormCreate();
  EXPECT_FALSE(rig.Ctl.InputMessage.empty());
  EXPECT_FALSE(rig.Ctl.WaveIn.State() & audio::wisRecord);
  // Recording still works.
  rig.In.SetSamples(Tone(10 * kBuf, 0.5), false);
  rig.Ctl.sbRecordClick();
  rig.Tick(5);
  rig.Ctl.sbStopClick();
  EXPECT_EQ(rig.TrackData().at(0).size(), 5u * kBuf);
  // The message goes away without any call from the test, since the live input is tried again once
  // the recording has ended.
  EXPECT_TRUE(rig.Ctl.InputMessage.empty());
}

TEST(RecorderThreaded, LiveInputFeedsTheMetersUntilRecordingTakesOver) {
  RecorderEnv env;
  RecorderRig rig(env);
  rig.In.SetTone(441, 0.5);
  rig.In.Tick();
  // Read takes the gathered peaks away but leaves the Buffers count running, so waiting on the
  // count is sound even though the condition reads on every round.
  ASSERT_TRUE(platform::MainThread::WaitUntil([&] { return rig.Ctl.Levels.Read().Buffers > 0; },
                                              std::chrono::seconds(5)));
  // The wait above has already consumed the first buffer's peak. A second buffer supplies a fresh
  // one, and the 50 ms wait with a condition that is never true just lets the main thread work.
  rig.In.Tick();
  platform::MainThread::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
  TLevelSnapshot s = rig.Ctl.Levels.Read();
  EXPECT_NEAR(s.Peak[0], 0.5f, 0.01f);
  rig.Ctl.sbRecordClick();
  // The live input has to let go of the device before the recorder uses it. From here on the
  // recorder's own buffers feed the same meters.
  EXPECT_FALSE(rig.Ctl.WaveIn.State() & audio::wisOpen);
  uint32_t before = rig.Ctl.Levels.Read().Buffers;
  rig.Tick(3);
  // Exactly three more buffers for three ticks: a live input still running beside the recorder
  // would count some twice.
  EXPECT_EQ(rig.Ctl.Levels.Read().Buffers, before + 3);
  rig.Ctl.sbStopClick();
}

TEST(RecorderThreaded, NoiseFloorIsMeasuredOnTheLiveInputAndProposesTheGates) {
  struct Case {
    const char* Name;
    platform::TModalResult Answer;
    bool Applied;
  } cases[] = {{"OK applies", platform::TModalResult::mrOk, true},
               {"Cancel keeps", platform::TModalResult::mrCancel, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    env.Answer = c.Answer;
    RecorderRig rig(env);
    // A steady hum at -50 dBFS as the quiet passage.
    const double a = std::pow(10.0, -50.0 / 20);
    rig.In.SetTone(441, a);
    ASSERT_TRUE(rig.Ctl.miMeasureNoiseFloorClick());
    EXPECT_FALSE(rig.Ctl.NoiseFloorText.empty());
    // One buffer at a time: the next tick waits until the last buffer has reached the meters or
    // the measurement is done. The limit of 3000 rounds keeps a measurement that never finishes
    // from hanging the test.
    for (int i = 0; i < 3000 && !rig.Ctl.NoiseFloor.Done(); ++i) {
      const uint32_t before = rig.Ctl.Levels.Read().Buffers;
      rig.In.Tick();
      platform::MainThread::WaitUntil(
          [&] { return rig.Ctl.NoiseFloor.Done() || rig.Ctl.Levels.Read().Buffers > before; },
          std::chrono::seconds(2));
    }
    ASSERT_TRUE(rig.Ctl.NoiseFloor.Done());
    // The gate line follows the live input too: the hum's peak.
    EXPECT_NEAR(rig.Ctl.Levels.Read().Gate[0], a, 0.05 * a);
    // The poll is what turns a finished measurement into the proposal box, and it clears the
    // progress text. The answer set in env decides whether the sliders move.
    rig.Ctl.NoiseFloorPoll();
    EXPECT_TRUE(rig.Ctl.NoiseFloorText.empty());
    ASSERT_EQ(env.Boxes.size(), 1u);
    EXPECT_NE(env.Boxes[0].find("Proposed: Noise Gate"), std::string::npos) << env.Boxes[0];
    // Twice the loudest sum over the 300 ms time gate (9 buffers).
    const int expect = static_cast<int>(std::ceil(2 * 9 * kSineLevel * a));
    EXPECT_NEAR(rig.Ctl.NoiseFloor.ProposedNoiseGate(), expect, 1);
    // On Cancel both sliders must still show their defaults, 132 and 8. On OK the time gate
    // becomes 9, as 300 ms / 33.6 ms is about 8.9.
    EXPECT_EQ(rig.Ctl.NoiseGate.Position, c.Applied ? rig.Ctl.NoiseFloor.ProposedNoiseGate() : 132);
    EXPECT_EQ(rig.Ctl.WhideGate.Position, c.Applied ? 9 : 8);
    rig.Ctl.NoiseFloorPoll(); // once only
    EXPECT_EQ(env.Boxes.size(), 1u);
  }
}

TEST(RecorderLevels, TheGateInDecibelsIsTheSteadyToneThatOpensIt) {
  for (double db : {-50.0, -38.0, -20.0, -6.0}) {
    SCOPED_TRACE(db);
    // Decibels to a share of full scale: -20 dB gives 0.1 and -6 dB about 0.5.
    const double a = std::pow(10.0, db / 20);
    const std::string buf = Tone(kBuf, a);
    const TBufferLevels lv =
        MeasureLevels(reinterpret_cast<const uint8_t*>(buf.data()), kBuf, TSampleFormat{});
    // Eight buffers of the tone sum to a gate at the tone's own level.
    EXPECT_NEAR(GateDb(8 * lv.Left, 8), db, 0.1);
    // The tolerance matches the 0.1 dB allowed above, because 10^(0.1 / 20) is about 1.012.
    EXPECT_NEAR(GateAmplitude(8 * lv.Left, 8), a, 0.012 * a);
  }
  // 132 over 8 buffers is a level of 16.5 each. A full-scale sine averages 2/pi of 32768, and a
  // sixteenth of that is about 1304; 16.5 / 1304 is about 0.0127, or close to -37.9 dB.
  EXPECT_NEAR(GateDb(132, 8), -37.94, 0.01);
  // A gate of zero has no finite decibel value, but its amplitude is plainly 0.
  EXPECT_EQ(GateAmplitude(0, 8), 0.0);
}

// The inner block matters: the first form is closed and destroyed before the second one reads the
// store, so nothing can be carried over in memory.
TEST(RecorderSettings, EveryValueIsFoundAgainAtTheNextStart) {
  RecorderEnv env;
  {
    RecorderRig rig(env);
    auto& c = rig.Ctl;
    c.SetNoiseGate(150);
    c.SetWhideGate(12);
    c.SetMinSec(40);
    c.SetMaxMin(30);
    c.SetVolume(175);
    c.SetAutoTrack(true);
    c.SetAllowMaxRec(true);
    c.miDisableTimeCountersClick();
    // Fields set directly, here and below, have no setter that could store them, so they test what
    // is saved later, up to FormClose.
    c.FTrackCounter = 17;
    c.FSessionPlaylist = env.Dir.File("s.m3u");
    c.cbAutoTrackNameText = "Vinyl";
    c.pbAutoRackNameClick();
    c.Options.SampleRateText = "22,050";
    c.Options.Mode = "Mono";
    c.Options.MaxMinNames = {"A", "B"};
    c.TrackNames.Use = TTrackNamesModel::TUse::Default;
    c.TrackNames.DefaultName = "Live ";
    TViewFont f;
    f.Color = 0x00FFFF00;
    c.ApplyViewFont(f, 0x00112233);
    c.FormClose();
  }
  RecorderRig rig(env);
  auto& c = rig.Ctl;
  EXPECT_EQ(c.NoiseGate.Position, 150);
  EXPECT_EQ(c.WhideGate.Position, 12);
  // The slider's position is kept apart from the main key's MinSec value, which holds the lower
  // limit from the options. Mixing the two up would turn 40 into a limit.
  EXPECT_EQ(c.MinSec.Position, 40);
  EXPECT_EQ(c.MaxMin.Position, 30);
  EXPECT_EQ(c.Volume.Position, 175);
  EXPECT_EQ(c.lblVolume, "175 %");
  EXPECT_TRUE(c.cbAutoTrack);
  EXPECT_TRUE(c.cbAllowMaxRec);
  EXPECT_TRUE(c.miDisableTimeCounters);
  EXPECT_EQ(c.FTrackCounter, 17);
  EXPECT_EQ(c.FSessionPlaylist, env.Dir.File("s.m3u"));
  EXPECT_EQ(c.cbAutoTrackNameItems, std::vector<std::string>{"Vinyl"});
  EXPECT_EQ(c.cbAutoTrackNameText, "Vinyl");
  EXPECT_EQ(c.StatusPanel[2], "22050 Hz; 16 Bits; Mono");
  // 22050 frames of one channel with two bytes each: 22050 x 2 = 44100.
  EXPECT_EQ(c.FBytesPerSecond, 44100);
  EXPECT_EQ(c.Options.MaxMinNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(c.TrackNames.NextTrackName("007"), "Live 007");
  EXPECT_EQ(c.Colors.FontColor, 0x00FFFF00u);
  EXPECT_EQ(c.Colors.Background, 0x00112233u);
  // The options' minimum is what the main key's MinSec holds.
  EXPECT_EQ(env.Reg().ReadInteger(kMainKey, "MinSec", -1), 1);
}

TEST(RecorderSettings, BadValuesGiveDefaultsOrClamps) {
  RecorderEnv env;
  auto& r = env.Reg();
  r.WriteString(kMainKey, "Volume", "loud");    // wrong kind: the default
  r.WriteInteger(kMainKey, "NoiseGate", 99999); // beyond the range: clamped
  r.WriteInteger(kMainKey, "WhideGate", -4);
  r.WriteInteger(kMainKey, "TrackCount", -12);
  r.WriteInteger(kMainKey, "MinTimeGate", 0); // a time gate of 0
  r.WriteInteger(kMainKey, "MaxTimeGate", 900000);
  r.WriteString(kMainKey, "SampleRate", "fast");
  r.WriteString(kMainKey, "Bits", "twelve");
  r.WriteInteger(kMainKey, "GridColor", 0x7F000000);
  r.WriteInteger(kMainKey, "GridBackGroundColor", -1);
  r.WriteInteger(kMainKey, "Input", 57);
  r.WriteInteger(kMainKey, "Output", -9);
  // The limits are stored the wrong way round, 5000 above 3. The checks below ask only that each
  // slider ends with a minimum no greater than its maximum.
  r.WriteInteger(kMainKey, "MinSec", 5000);
  r.WriteInteger(kMainKey, "MaxSec", 3);
  r.WriteInteger(kMainKey, "MinMin", 0);
  r.WriteInteger(kMainKey, "MaxMin", 0);
  // Blank lines and the repeated A are dropped and the rest comes back sorted, so the list is A,
  // B.
  r.WriteString(kMainKey, "AutoTrackName", "\r\n\r\nB\r\nA\r\nA");
  RecorderRig rig(env);
  auto& c = rig.Ctl;
  EXPECT_EQ(c.Volume.Position, 100);
  EXPECT_EQ(c.NoiseGate.Position, 200);
  EXPECT_EQ(c.FTrackCounter, 0);
  EXPECT_GE(c.WhideGate.Min, 1);
  EXPECT_LE(c.WhideGate.Max, kMaxTimeGatePositions);
  EXPECT_GE(c.WhideGate.Position, c.WhideGate.Min);
  EXPECT_EQ(c.Options.SampleRate(), 44100);
  EXPECT_TRUE(c.Options.Bits16());
  EXPECT_EQ(c.Colors.FontColor, clLime);
  EXPECT_EQ(c.Colors.Background, clBlack);
  // A device number that no longer exists: the system's default device.
  EXPECT_EQ(c.WaveIn.GetDeviceID(), kDefaultDevice);
  EXPECT_EQ(c.WaveRecorder.GetDeviceID(), kDefaultDevice);
  EXPECT_EQ(c.WaveOut.GetDeviceID(), kDefaultDevice);
  EXPECT_LE(c.MinSec.Min, c.MinSec.Max);
  EXPECT_LE(c.MaxMin.Min, c.MaxMin.Max);
  EXPECT_GE(c.MaxMin.Min, 1);
  EXPECT_EQ(c.cbAutoTrackNameItems, (std::vector<std::string>{"A", "B"}));
  // And it records.
  rig.In.SetSamples(Tone(10 * kBuf, 0.5), false);
  c.sbRecordClick();
  rig.Tick(4);
  c.sbStopClick();
  EXPECT_EQ(rig.TrackData().at(0).size(), 4u * kBuf);
}

TEST(RecorderSettings, AStoreThatIsNoStoreGivesTheDefaults) {
  RecorderEnv env;
  // The length is given because the text begins with a zero byte; without it the string would end
  // there and the file would be empty.
  WriteFileBytes(env.Dir.File("registry.reg"), std::string("\0\1garbage[HKEY", 14));
  platform::Registry::Reset();
  RecorderRig rig(env, false);
  rig.Ctl.FormCreate();
  EXPECT_EQ(rig.Ctl.NoiseGate.Position, 132);
  EXPECT_EQ(rig.Ctl.Volume.Position, 100);
  EXPECT_EQ(env.Boxes.size(), 1u); // the first-run prompt
}

TEST(RecorderSettings, StoredDevicesGoToRecorderAndPlayerToo) {
  RecorderEnv env;
  RecorderRig rig(env, false);
  rig.In.SetDevices({"one", "two", "three"});
  env.Reg().WriteInteger(kMainKey, "Input", 2);
  env.Installed();
  // The driver's devices are read at construction: a rig made after the change.
  platform::TTestWaveIn in;
  in.SetDevices({"one", "two", "three"});
  platform::TTestWaveOut out;
  TFormAudioRecorderMain c(TRecorderDrivers{in.Table(), out.Table()});
  c.FormCreate();
  EXPECT_EQ(c.WaveIn.GetDeviceID(), 2);
  EXPECT_EQ(c.WaveRecorder.GetDeviceID(), 2);
  // No Output number is stored in this test, so it checks only that the two playback objects agree
  // on a device.
  EXPECT_EQ(c.WaveOut.GetDeviceID(), c.WavePlayer.GetDeviceID());
}

TEST(RecorderSliders, MaxMinFollowsMinSecAndNeverGetsAMinimumAboveItsMaximum) {
  RecorderEnv env;
  RecorderRig rig(env);
  auto& c = rig.Ctl;
  // Defaults: MaxSec 180 -> the MaxMin minimum becomes 180 div 60 + 1.
  EXPECT_EQ(c.MaxMin.Min, 4);
  EXPECT_EQ(c.MaxMin.Max, 74);
  EXPECT_EQ(c.lblMaxMinStr, "74 min");
  // A minimum track length past the maximum's range raises that range.
  c.Options.MaxSec = 6000;
  c.Options.MaxMin = 60;
  c.ApplyOptionLimits();
  EXPECT_GT(c.MaxMin.Max, c.MaxMin.Min);
  EXPECT_LE(c.MaxMin.Position, c.MaxMin.Max);
  EXPECT_GE(c.MaxMin.Position, c.MaxMin.Min);
  c.SetMinSec(5999);
  // 5999 / 60 is 99 in whole minutes, so the position must be at least 100: the longest track may
  // not be shorter than the shortest one allowed.
  EXPECT_GT(c.MaxMin.Position, 5999 / 60);
  EXPECT_LE(c.MaxMin.Position, c.MaxMin.Max);
  EXPECT_LE(c.MaxMin.Min, c.MaxMin.Max);
}

TEST(RecorderPresets, SaveLoadAndMissingValues) {
  RecorderEnv env;
  RecorderRig rig(env);
  auto& c = rig.Ctl;
  c.cbAutoTrackNameText.clear();
  c.pbAutoRackNameClick();
  EXPECT_EQ(env.Boxes.back(), "Please enter Name!");
  c.cbAutoTrackNameText = "Tape";
  c.SetNoiseGate(40);
  c.pbAutoRackNameClick();
  c.SetNoiseGate(60);
  c.pbAutoRackNameClick(); // the same name again: one item, values overwritten
  EXPECT_EQ(c.cbAutoTrackNameItems, std::vector<std::string>{"Tape"});
  c.SetNoiseGate(100);
  c.SetWhideGate(15);
  // One value is removed from the saved set to imitate an incomplete preset. Loading must then
  // change the noise gate from 100 to the saved 60 and leave the time gate alone.
  env.Reg().DeleteValue(std::string(kMainKey) + "\\AutoTrackName\\Tape", "WhideGate");
  c.cbAutoTrackNameChange();
  EXPECT_EQ(c.NoiseGate.Position, 60);
  EXPECT_EQ(c.WhideGate.Position, 15); // missing: left where it is
}

TEST(RecorderTrackNames, NextTrackNameFromListDefaultOrNumber) {
  // The number picks the line, counted from 1, and blank lines keep their place: 002 meets the
  // empty line and falls back to Track002, while 003 still finds Three. Numbers past the end fall
  // back the same way.
  TTrackNamesModel m;
  m.SetListText("One\r\n\r\nThree");
  EXPECT_EQ(m.NextTrackName("001"), "One");
  EXPECT_EQ(m.NextTrackName("002"), "Track002");
  EXPECT_EQ(m.NextTrackName("003"), "Three");
  EXPECT_EQ(m.NextTrackName("004"), "Track004");
  m.Use = TTrackNamesModel::TUse::Default;
  m.DefaultName = "Live ";
  EXPECT_EQ(m.NextTrackName("007"), "Live 007");
  m.DefaultName.clear();
  EXPECT_EQ(m.NextTrackName("008"), "Track008");
  m.Use = TTrackNamesModel::TUse::None;
  m.DefaultName = "X";
  EXPECT_EQ(m.NextTrackName("009"), "Track009");
}

TEST(RecorderOptions, LimitsFormatAndNamedSets) {
  RecorderEnv env;
  TRecorderOptionsModel o(20, 200, 2, 20, 1, 180, "/tmp");
  // The fields hold milliseconds, while MinTimeGateMS() and MaxTimeGateMS() return slider
  // positions despite their names: 2 x 33.6 is 67 ms, and 67 ms leads back to 2.
  EXPECT_EQ(o.MinTimeGateMSField, 67);
  EXPECT_EQ(o.MaxTimeGateMSField, 672);
  EXPECT_EQ(o.MinTimeGateMS(), 2);
  EXPECT_EQ(o.MaxTimeGateMS(), 20);
  EXPECT_EQ(TimeGateMsToPosition(65535), 1951);
  // The rate is matched as text with its comma. 32,000 is not among the accepted rates and gives
  // 44100, as empty text does.
  for (auto [text, rate] : {std::pair{"11,025", 11025},
                            {"16,000", 16000},
                            {"22,050", 22050},
                            {"36,000", 36000},
                            {"44,100", 44100},
                            {"48,000", 48000},
                            {"32,000", 44100},
                            {"", 44100}}) {
    o.SampleRateText = text;
    EXPECT_EQ(o.SampleRate(), rate) << text;
  }
  std::string err;
  EXPECT_FALSE(o.SaveAs("", &err));
  EXPECT_EQ(err, "Please enter Name!");
  o.MaxSec = 90;
  EXPECT_TRUE(o.SaveAs("Short"));
  EXPECT_TRUE(o.SaveAs("Short"));
  EXPECT_EQ(o.MaxMinNames, std::vector<std::string>{"Short"});
  // Changed after saving, so that the 90 found below can only come from the stored set.
  o.MaxSec = 180;
  EXPECT_TRUE(o.LoadSet("Short"));
  EXPECT_EQ(o.MaxSec, 90);
  EXPECT_EQ(env.Reg().ReadString(kOptionsKey, "AutoTrackNames", ""), "Short");
}

TEST(RecorderView, FontColoursFollowTheRules) {
  RecorderEnv env;
  RecorderRig rig(env);
  auto& c = rig.Ctl;
  TViewFont f;
  f.Color = 0x00123456;
  c.ApplyViewFont(f, 0x00123456); // equal: lime on black
  EXPECT_EQ(c.Colors.FontColor, clLime);
  EXPECT_EQ(c.Colors.Background, clBlack);
  // These three colours may be used for the font or the background, but the level meter does not
  // take them over: its bar stays lime and its background black.
  for (uint32_t odd : {clRed, clTeal, clMaroon}) {
    f.Color = odd;
    c.ApplyViewFont(f, 0x00FFFFFF);
    EXPECT_EQ(c.Colors.FontColor, odd);
    EXPECT_EQ(c.Colors.MeterBar, clLime);
    f.Color = 0x00FFFFFF;
    c.ApplyViewFont(f, odd);
    EXPECT_EQ(c.Colors.Background, odd);
    EXPECT_EQ(c.Colors.MeterBackground, clBlack);
  }
  int w = 300, h = 100;
  // Both arguments are changed in place, and a window that is too small is raised to the minimum
  // of 588 x 348.
  TFormAudioRecorderMain::ConstrainSize(w, h);
  EXPECT_EQ(w, 588);
  EXPECT_EQ(h, 348);
}

TEST(RecorderView, ClearDeletesTheFilesAndResetsTheCounter) {
  RecorderEnv env;
  RecorderRig rig(env);
  rig.In.SetSamples(Tone(40 * kBuf, 0.5), true);
  for (int i = 0; i < 2; ++i) {
    rig.Ctl.sbRecordClick();
    rig.Tick(2);
    rig.Ctl.sbStopClick();
  }
  // A copy, because miNewClick empties the form's own list and the paths are needed afterwards to
  // see that the files are gone.
  auto files = rig.Ctl.Tracks;
  env.Answer = platform::TModalResult::mrYes;
  rig.Ctl.miNewClick();
  EXPECT_EQ(env.Boxes.back(), "Do you wan't to delete all the files in the Track List?");
  EXPECT_TRUE(rig.Ctl.Tracks.empty());
  EXPECT_EQ(rig.Ctl.lbM3U.Count(), 0);
  for (const auto& f : files) {
    EXPECT_FALSE(std::filesystem::exists(f.FilePath));
  }
  rig.Ctl.sbRecordClick();
  rig.Tick(2);
  rig.Ctl.sbStopClick();
  EXPECT_EQ(rig.Ctl.Tracks.at(0).Name, "Track002.wav");
}

} // namespace
