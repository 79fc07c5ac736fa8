// The recording control over the test driver's scripted signal and manual
// clock: automatic splitting in each mode, what reaches the files, and the
// user's actions against the automatic ones.
#include <gtest/gtest.h>

#include "RecorderTestSupport.h"
#include "audio/MMWaveIO.h"
#include "recorder/RecorderLevels.h"

using namespace brimla;
using namespace brimla::recorder;
using namespace brimla::test;

namespace {

// A script of tone and silence pieces; remembers where each piece lies.
struct TScript {
  std::string Bytes;
  std::vector<std::pair<size_t, size_t>> Tones, Silences; // [begin, end)
  TScript& Add(bool IsTone, double Seconds, double Amplitude = 0.5) {
    // The cast comes before "/ 4 * 4", so the byte count is cut down to whole frames of four bytes
    // and a fractional length never splits a frame.
    return AddBytes(IsTone, static_cast<uint32_t>(Seconds * kSecond) / 4 * 4, Amplitude);
  }
  TScript& AddBytes(bool IsTone, uint32_t n, double Amplitude = 0.5) {
    size_t at = Bytes.size();
    // Tone is also given the piece's place in the script, at / 4 in frames, next to its amplitude
    // and its 441 Hz.
    Bytes += IsTone ? Tone(n, Amplitude, 441.0, static_cast<uint32_t>(at / 4)) : Silence(n);
    (IsTone ? Tones : Silences).push_back({at, at + n});
    return *this;
  }
  // Pads with silence to whole buffers.
  size_t Buffers() {
    // Rounds up to the next multiple of kBuf; a script that already fits stays as it is. This
    // changes Bytes, so call it before the samples go to the device. The padding is not entered in
    // Silences.
    Bytes.resize((Bytes.size() + kBuf - 1) / kBuf * kBuf, '\0');
    return Bytes.size() / kBuf;
  }
  bool InSilence(size_t Offset) const {
    for (auto [b, e] : Silences) {
      // The end counts as inside: a split at e falls between the last silent byte and the first
      // byte of the next tone, so it cuts no sound.
      if (Offset >= b && Offset <= e) {
        return true;
      }
    }
    return Offset >= Bytes.size(); // the silence after the script
  }
};

// Shared fixture: a control with fixed gate settings and a two-second minimum track. Tests that
// loop over cases build an environment and rig of their own, and these settings do not reach
// those.
class RecorderSplit : public ::testing::Test {
protected:
  RecorderSplit() {
    Rig.Ctl.SetNoiseGate(132);
    Rig.Ctl.SetWhideGate(8);
    Rig.Ctl.SetMinSec(2);
  }
  // Records the script (then silence) for Buffers buffers and stops.
  std::vector<std::string> Record(const std::string& Script, size_t Buffers) {
    Rig.In.SetSamples(Script, false);
    Rig.Ctl.sbRecordClick();
    EXPECT_TRUE(Rig.Ctl.FRecording);
    // Stops ticking as soon as the recorder closes, so a recording that ends by itself is not
    // driven further.
    for (size_t i = 0; i < Buffers && Rig.Ctl.WaveRecorder.State() != audio::wisClose; ++i) {
      Rig.Tick();
    }
    // A recording that has already ended must not get a second stop from the user's side.
    if (Rig.Ctl.FRecording) {
      Rig.Ctl.sbStopClick();
    }
    // Runs what is still queued for the main thread, so the state checked next is the final one
    // and the files are finished before TrackData reads them.
    platform::MainThread::ProcessMessages();
    EXPECT_EQ(Rig.Ctl.WaveRecorder.State(), audio::wisClose);
    return Rig.TrackData();
  }
  // The stream the device delivered: the script, then silence.
  static std::string Stream(const std::string& Script, size_t Bytes) {
    // Takes at most Bytes from the script; the resize then fills up with zeros when the recording
    // ran longer than the script.
    std::string s = Script.substr(0, std::min(Bytes, Script.size()));
    s.resize(Bytes, '\0');
    return s;
  }

  // Env has to stay above Rig: members are built in this order and destroyed in reverse, and the
  // rig is built on the environment.
  RecorderEnv Env;
  RecorderRig Rig{Env};
};

TEST_F(RecorderSplit, AutoTrackSplitsInsideEachSilenceAndLosesNothing) {
  struct Case {
    const char* Name;
    int MinSec;
    std::vector<std::pair<bool, double>> Pieces;
    size_t Tracks;
  } cases[] = {
      {"three songs", 2, {{true, 3}, {false, 1}, {true, 4}, {false, 1.2}, {true, 2.5}}, 3},
      // The first pause comes before the minimum length: no split there.
      {"pause before the minimum", 5, {{true, 2}, {false, 1}, {true, 4}, {false, 1}, {true, 2}}, 2},
  };
  // With a minimum of 5 s, the second case has pauses at 2 to 3 s and at 7 to 8 s. Only the later
  // one may split, which gives two tracks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    RecorderRig rig(env);
    rig.Ctl.SetAutoTrack(true);
    rig.Ctl.SetMinSec(c.MinSec);
    TScript s;
    for (auto [tone, secs] : c.Pieces) {
      s.Add(tone, secs);
    }
    size_t buffers = s.Buffers();
    rig.In.SetSamples(s.Bytes, false);
    rig.Ctl.sbRecordClick();
    rig.Tick(static_cast<int>(buffers));
    EXPECT_TRUE(rig.Ctl.FRecording);
    rig.Ctl.sbStopClick();
    auto tracks = rig.TrackData();
    ASSERT_EQ(tracks.size(), c.Tracks);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of samples.
    EXPECT_TRUE(Joined(tracks) == Stream(s.Bytes, buffers * kBuf));
    size_t at = 0;
    // The last track is left out: it ends where Stop was clicked, not at a split.
    for (size_t i = 0; i + 1 < tracks.size(); ++i) {
      // The sum of the track sizes is the split's offset in the script only because the joined
      // tracks were just shown to equal the stream.
      at += tracks[i].size();
      EXPECT_TRUE(s.InSilence(at)) << "split at " << at;
      EXPECT_GT(tracks[i].size(), static_cast<size_t>(c.MinSec) * kSecond);
      // Splits fall between buffers; one buffer is never shared by two files.
      EXPECT_EQ(at % kBuf, 0u);
    }
    EXPECT_EQ(rig.Ctl.FTrackCounter, static_cast<int32_t>(c.Tracks));
    EXPECT_EQ(rig.Ctl.lbM3U.Count(), static_cast<int>(c.Tracks));
  }
}

TEST_F(RecorderSplit, AutoTrackEndsByItselfOnEqualTenKilobyteSteps) {
  Rig.Ctl.SetAutoTrack(true);
  TScript s;
  // Whole buffers, so every period splits at the same place.
  for (int i = 0; i < 6; ++i) {
    // A buffer lasts about 46 ms, so 44 of them make just over the two-second minimum and 22 make
    // about a second of pause. One period is 66 buffers.
    s.AddBytes(true, 44 * kBuf).AddBytes(false, 22 * kBuf);
  }
  size_t buffers = s.Buffers();
  // What the driver sees of one stop asked from inside the data event, as the baseline.
  Rig.In.SetSamples(s.Bytes, false);
  // Kept so the control's own handler can be put back after the baseline run; until then the
  // control sees none of the data.
  auto handler = Rig.Ctl.WaveRecorder.OnData;
  int seen = 0;
  Rig.Ctl.WaveRecorder.OnData = [&](audio::TMMDSPComponent*, audio::ChainHeader*) {
    // Asks for the stop once, on the second buffer, from inside the event, which is how the
    // automatic end is to be compared with it.
    if (++seen == 2) {
      Rig.Ctl.WaveRecorder.Stop();
    }
  };
  Rig.Ctl.sbRecordClick();
  // Taken after the click, so stops made while switching from the live input to the recorder do
  // not enter the difference.
  int before = Rig.In.Calls("Stop");
  Rig.Tick(6);
  const int oneStop = Rig.In.Calls("Stop") - before;
  ASSERT_EQ(Rig.Ctl.WaveRecorder.State(), audio::wisClose);
  Rig.Ctl.WaveRecorder.OnData = handler;
  // The baseline run left a row behind. Rows, current row and messages go back to empty so that
  // the indexes below count only the second run.
  Rig.Ctl.Tracks.clear();
  Rig.Ctl.Row = 0;
  Env.Boxes.clear();

  Rig.Ctl.sbRecordClick();
  before = Rig.In.Calls("Stop");
  for (size_t i = 0; i < buffers && Rig.Ctl.WaveRecorder.State() != audio::wisClose; ++i) {
    Rig.Tick();
  }
  const int stops = Rig.In.Calls("Stop") - before;
  // Track 1 is the first song and the gate's delay; tracks 2 and 3 are one
  // period each, the same size: the recording ends after the third.
  EXPECT_EQ(Rig.Ctl.WaveRecorder.State(), audio::wisClose);
  EXPECT_FALSE(Rig.Ctl.FRecording);
  EXPECT_TRUE(Rig.Ctl.GridEnabled);
  EXPECT_FALSE(Rig.Ctl.RecordingView);
  EXPECT_TRUE(Rig.Ctl.WaveIn.State() & audio::wisRecord); // the live input again
  EXPECT_EQ(stops, oneStop);                              // one stop for the track
  EXPECT_TRUE(Env.Boxes.empty()) << (Env.Boxes.empty() ? std::string() : Env.Boxes[0]);
  auto tracks = Rig.TrackData();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[1].size(), tracks[2].size());
  EXPECT_NE(tracks[0].size(), tracks[1].size());
  // Whole-number division by ten puts sizes into ten-kilobyte steps: 520 and 529 both give 52,
  // while 530 gives 53.
  EXPECT_EQ(std::stoi(Rig.Ctl.Tracks[1].Size) / 10, std::stoi(Rig.Ctl.Tracks[2].Size) / 10);
  // The recording ends before the script does, so only the part that was recorded is compared.
  EXPECT_TRUE(Joined(tracks) == Stream(s.Bytes, Joined(tracks).size()));
}

TEST_F(RecorderSplit, AllowMaxSplitsJustAfterTheMinuteInEveryMode) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    RecorderEnv env;
    RecorderRig rig(env);
    rig.Ctl.Options.MinMin = 1;
    rig.Ctl.Options.MaxSec = 59;
    rig.Ctl.ApplyOptionLimits();
    rig.Ctl.SetMaxMin(1);
    // Makes sure the limits let one minute through; otherwise the buffer counts below would be
    // measured against another length.
    ASSERT_EQ(rig.Ctl.MaxMin.Position, 1);
    rig.Ctl.SetAllowMaxRec(true);
    // Mode 0 has neither option on, mode 1 Auto Start, mode 2 Auto Track.
    rig.Ctl.SetAutoStart(mode == 1);
    rig.Ctl.SetAutoTrack(mode == 2);
    // An unbroken tone offers no pause, so only the time limit can split it: 150 s give two tracks
    // of a minute and a rest of about 30 s.
    std::string tone = Tone(150 * kSecond, 0.5);
    rig.In.SetSamples(tone, false);
    rig.Ctl.sbRecordClick();
    // Drops a last part buffer, which is why the joined tracks are compared with a prefix of the
    // tone.
    const size_t buffers = tone.size() / kBuf;
    rig.Tick(static_cast<int>(buffers));
    rig.Ctl.sbStopClick();
    auto tracks = rig.TrackData();
    ASSERT_EQ(tracks.size(), 3u);
    // 1308 buffers are the first past 60000 ms.
    EXPECT_EQ(tracks[0].size(), 1308u * kBuf);
    // The same count again shows that the minute is measured anew for each track.
    EXPECT_EQ(tracks[1].size(), 1308u * kBuf);
    EXPECT_TRUE(Joined(tracks) == tone.substr(0, buffers * kBuf));
  }
}

TEST_F(RecorderSplit, AutoStartKeepsTheSoundsAndLeavesTheSilencesOut) {
  Rig.Ctl.SetAutoStart(true);
  TScript s;
  s.Add(false, 1.5)
      .Add(true, 3)
      .Add(false, 2)
      .Add(true, 2.5)
      .Add(false, 1.5)
      .Add(true, 4)
      .Add(false, 2);
  size_t buffers = s.Buffers();
  auto tracks = Record(s.Bytes, buffers);
  ASSERT_EQ(tracks.size(), 3u);
  size_t from = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A stretch of the script from the buffer before the one that opened the
    // gate (the sound may begin part-way into it) to the gate's delay after its end.
    auto [b, e] = s.Tones[i];
    // The search begins where the previous track ended, so a track cannot match an earlier stretch
    // that sounds alike.
    size_t off = s.Bytes.find(tracks[i], from);
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(off % kBuf, 0u);
    // Means that off lies less than two buffers before the sound. It is written as a sum because b
    // - 2 * kBuf could wrap below zero in size_t.
    EXPECT_GE(off + 2 * kBuf, b + 1);
    EXPECT_LT(off, b + kBuf);
    EXPECT_GE(off + tracks[i].size(), e);
    EXPECT_LE(off + tracks[i].size(), e + 10 * kBuf);
    from = off + tracks[i].size();
  }
  // The first track starts with the first sound: nothing of the silence before it.
  EXPECT_LT(tracks[0].size(), s.Tones[0].second - s.Tones[0].first + 11 * kBuf);
}

TEST_F(RecorderSplit, AutoStartKeepsAPauseShorterThanTheGate) {
  Rig.Ctl.SetAutoStart(true);
  TScript s;
  // 0.1 s is a little over two buffers, well under the 8 set in the fixture.
  s.Add(true, 3).Add(false, 0.1).Add(true, 3);
  size_t buffers = s.Buffers();
  auto tracks = Record(s.Bytes, buffers);
  ASSERT_EQ(tracks.size(), 1u);
  // The script was padded to whole buffers, and that short silence at the end is kept as well.
  EXPECT_TRUE(tracks[0] == s.Bytes);
}

TEST_F(RecorderSplit, AutoStartWithSilenceWritesNothing) {
  Rig.Ctl.SetAutoStart(true);
  auto tracks = Record(Silence(100 * kBuf), 100);
  // The click alone makes the track and its file, before any sound has opened the gate.
  ASSERT_EQ(tracks.size(), 1u);
  // Nothing captured; the file layer gives an empty recording its one block.
  EXPECT_EQ(tracks[0], std::string(4, '\0'));
}

TEST_F(RecorderSplit, AllowMuteSilencesBuffersUnderTheGate) {
  Rig.Ctl.SetMinSec(1);
  Rig.Ctl.SetAllowMute(true);
  // Auto Start and Auto Track both rule this option out, so its state is confirmed before the
  // result is relied on.
  ASSERT_TRUE(Rig.Ctl.cbAllowMute);
  TScript s;
  // The middle piece is quiet sound, not zeros; zeros found there in the file can only come from
  // muting.
  s.Add(true, 2).Add(true, 2, 0.05).Add(true, 2);
  size_t buffers = s.Buffers();
  auto tracks = Record(s.Bytes, buffers);
  ASSERT_EQ(tracks.size(), 1u);
  const std::string& t = tracks[0];
  ASSERT_EQ(t.size(), buffers * kBuf);
  for (size_t k = 0; k < buffers; ++k) {
    size_t b = k * kBuf, e = b + kBuf;
    std::string got = t.substr(b, kBuf);
    // Buffers that straddle two pieces hold both loudnesses and are left unchecked.
    if (e <= s.Tones[0].second || (b >= s.Tones[2].first && e <= s.Tones[2].second)) {
      EXPECT_TRUE(got == s.Bytes.substr(b, kBuf)) << k; // loud: as captured
    } else if (b >= s.Tones[1].first && e <= s.Tones[1].second) {
      EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos) << k; // quiet: muted
    }
  }
}

TEST_F(RecorderSplit, VolumeScalesWhatIsWrittenWithClipping) {
  Rig.Ctl.SetVolume(150);
  std::string tone = Tone(40 * kBuf, 0.9);
  auto tracks = Record(tone, 40);
  ASSERT_EQ(tracks.size(), 1u);
  std::string expect = tone;
  // The expected data comes from ScaleVolume itself, so this shows that the control applies it,
  // not that its arithmetic is right. The crest below checks the clipping separately: 0.9 x 1.5 =
  // 1.35, beyond full scale.
  ScaleVolume(reinterpret_cast<uint8_t*>(expect.data()), static_cast<uint32_t>(expect.size()), {},
              150);
  EXPECT_TRUE(tracks[0] == expect);
  int16_t top = 0;
  // At 44100 frames a second one period is 100 frames, so the crest is at a quarter of it, byte 4
  // * 25 = 100.
  std::memcpy(&top, &tracks[0][4 * 25], 2); // 441 Hz: frame 25 is the crest
  EXPECT_EQ(top, 32767);
}

TEST_F(RecorderSplit, RecordSplitMovesOnWithoutAGap) {
  std::string tone = Tone(60 * kBuf, 0.5);
  Rig.In.SetSamples(tone, false);
  Rig.Ctl.sbRecordClick();
  Rig.Tick(25);
  // Record pressed during a recording closes the track and begins the next. The ticks 25 + 20 + 15
  // use up the tone's 60 buffers exactly.
  Rig.Ctl.sbRecordClick();
  EXPECT_TRUE(Rig.Ctl.FRecording);
  Rig.Tick(20);
  Rig.Ctl.sbRecordClick();
  Rig.Tick(15);
  EXPECT_EQ(Rig.In.Calls("Open"), 2); // the live input once, the recorder once
  Rig.Ctl.sbStopClick();
  auto tracks = Rig.TrackData();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].size(), 25u * kBuf);
  EXPECT_EQ(tracks[1].size(), 20u * kBuf);
  EXPECT_TRUE(Joined(tracks) == tone);
}

TEST_F(RecorderSplit, TheUsersRecordWinsOverThePendingEnd) {
  // Auto Track's end of recording has asked the recorder to stop; Record
  // pressed before the stop completes starts the next track instead.
  Rig.Ctl.SetAutoTrack(true);
  TScript s;
  for (int i = 0; i < 6; ++i) {
    s.AddBytes(true, 44 * kBuf).AddBytes(false, 22 * kBuf);
  }
  s.Buffers();
  Rig.In.SetSamples(s.Bytes, false);
  bool pressed = false;
  auto handler = Rig.Ctl.WaveRecorder.OnData;
  Rig.Ctl.WaveRecorder.OnData = [&](audio::TMMDSPComponent* C, audio::ChainHeader* H) {
    // The control's handler goes first, so the press lands in the same event in which the control
    // has just asked for the stop.
    handler(C, H);
    // Three rows with the recording view already gone mark that moment; the flag keeps the press
    // to a single one.
    if (!pressed && Rig.Ctl.Tracks.size() == 3 && !Rig.Ctl.RecordingView) {
      pressed = true;
      Rig.Ctl.sbRecordClick();
    }
  };
  Rig.Ctl.sbRecordClick();
  // The third track ends after about 44 + 2 x 66 = 176 buffers plus the gate's delay, which fits
  // in 200. The bound keeps a missed end from looping forever.
  for (int i = 0; i < 200 && !pressed; ++i) {
    Rig.Tick();
  }
  ASSERT_TRUE(pressed);
  // Gives the pending stop time to complete, had it not been overridden.
  Rig.Tick(3);
  EXPECT_TRUE(Rig.Ctl.FRecording);
  EXPECT_EQ(Rig.Ctl.WaveRecorder.State(), audio::wisOpen | audio::wisRecord);
  EXPECT_EQ(Rig.Ctl.Tracks.size(), 4u);
  Rig.Ctl.sbStopClick();
  EXPECT_FALSE(Rig.Ctl.FRecording);
  EXPECT_TRUE(Rig.Ctl.WaveIn.State() & audio::wisRecord);
}

TEST_F(RecorderSplit, AFullTrackGoesOnIntoTheNextFile) {
  // Each file then holds 20 buffers of sound, the 64 KiB being kept apart from the data; 100
  // buffers fill five files and start no empty sixth.
  audio::wioSetFileSizeLimit(64 * 1024 + 20 * kBuf);
  std::string tone = Tone(100 * kBuf, 0.5);
  auto tracks = Record(tone, 100);
  // The limit is global, so it is reset before the first assertion that could leave the test
  // early.
  audio::wioSetFileSizeLimit(0);
  ASSERT_EQ(tracks.size(), 5u);
  for (const auto& t : tracks) {
    EXPECT_EQ(t.size(), 20u * kBuf);
  }
  EXPECT_TRUE(Joined(tracks) == tone);
  EXPECT_TRUE(Env.Boxes.empty());
}

TEST_F(RecorderSplit, AFailedStartIsToldAndTheWindowIsIdleAgain) {
  struct Case {
    const char* Name;
    std::function<void(RecorderRig&)> Break;
  } cases[] = {
      {"device busy",
       [](RecorderRig& R) { R.In.FailCall("Open", platform::MMSYSERR_ALLOCATED, 1); }},
      {"folder cannot be made",
       [](RecorderRig& R) { R.Ctl.SetOutputFolder("/proc/brimla-no/such"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RecorderEnv env;
    RecorderRig rig(env);
    // Broken only after the rig is built, so the failure meets the start of the recording and not
    // the set-up.
    c.Break(rig);
    rig.Ctl.sbRecordClick();
    EXPECT_EQ(env.Boxes.size(), 1u);
    EXPECT_FALSE(rig.Ctl.FRecording);
    EXPECT_TRUE(rig.Ctl.GridEnabled);
    EXPECT_FALSE(rig.Ctl.RecordingView);
    EXPECT_FALSE(rig.Ctl.ledRecordOnVisible);
    EXPECT_FALSE(rig.Ctl.TimerEnabled());
    EXPECT_TRUE(rig.Ctl.WaveIn.State() & audio::wisRecord);
    EXPECT_EQ(rig.Ctl.WaveRecorder.State(), audio::wisClose);
    EXPECT_TRUE(rig.Ctl.Tracks.empty()); // no row without a file
    // A failed start uses up no track number.
    EXPECT_EQ(rig.Ctl.FTrackCounter, 0);
  }
}

TEST_F(RecorderSplit, DisplayTimerWritesTimeAndSizeOfTheTrack) {
  Rig.In.SetSamples(Tone(50 * kBuf, 0.5), false);
  Rig.Ctl.sbRecordClick();
  EXPECT_TRUE(Rig.Ctl.TimerEnabled());
  Rig.Tick(25);
  // Called by hand, so the figures depend on the ticks alone and not on when a real timer fires.
  Rig.Ctl.TimerTimer();
  // 25 buffers: 1147 ms; size Round(176400 x 1.147) div 1024.
  EXPECT_EQ(Rig.Ctl.Tracks[0].Time, "0:00:01:14");
  // 202331 / 1024 is 197.6, cut down to 197.
  EXPECT_EQ(Rig.Ctl.Tracks[0].Size, "197");
  EXPECT_EQ(Rig.Ctl.lblTime, "0:00:01:14");
  EXPECT_EQ(Rig.Ctl.lblSize, "197");
  EXPECT_TRUE(Rig.Ctl.ledRecordOnVisible); // 147 ms into the second
  Rig.Tick(6);                             // 1422 ms
  Rig.Ctl.TimerTimer();
  // The lamp follows the place within the second: lit at 147 ms, dark at 422 ms.
  EXPECT_FALSE(Rig.Ctl.ledRecordOnVisible);
  Rig.Ctl.sbStopClick();
  EXPECT_FALSE(Rig.Ctl.TimerEnabled());

  // Disabled counters: the cells stay empty.
  Rig.Ctl.miDisableTimeCountersClick();
  Rig.Ctl.sbRecordClick();
  EXPECT_FALSE(Rig.Ctl.TimerEnabled());
  Rig.Tick(25);
  // Even a direct call must leave the cells empty while the counters are disabled.
  Rig.Ctl.TimerTimer();
  Rig.Ctl.sbStopClick();
  EXPECT_EQ(Rig.Ctl.Tracks[1].Time, "");
  EXPECT_EQ(Rig.Ctl.Tracks[1].Size, "");
}

TEST_F(RecorderSplit, TrackNamesAndRows) {
  // The counter is raised before it is used, so 41 gives Track042.
  Rig.Ctl.FTrackCounter = 41;
  Rig.In.SetSamples(Tone(200 * kBuf, 0.5), true);
  Rig.Ctl.sbRecordClick();
  Rig.Tick(3);
  Rig.Ctl.sbStopClick();
  ASSERT_EQ(Rig.Ctl.Tracks.size(), 1u);
  EXPECT_EQ(Rig.Ctl.Tracks[0].Name, "Track042.wav");
  EXPECT_EQ(Rig.Ctl.Tracks[0].Nb, "01");
  EXPECT_EQ(Rig.Ctl.Tracks[0].FilePath, Env.Dir.Path() + "/Track042.wav");

  // A name list with a name twice and a name with a folder in it.
  Rig.Ctl.TrackNames.Use = TTrackNamesModel::TUse::List;
  // The counter goes from 43 to 46 over these four. "Song" is free; "Song.wav" is then taken and
  // gets 044; the slashes of the third turn into underscores; the empty name falls back to
  // Track046.
  Rig.Ctl.TrackNames.TrackNames = {"Song", "Song.wav", "../up/x", ""};
  for (int i = 0; i < 4; ++i) {
    Rig.Ctl.sbRecordClick();
    Rig.Tick(2);
    Rig.Ctl.sbStopClick();
  }
  ASSERT_EQ(Rig.Ctl.Tracks.size(), 5u);
  EXPECT_EQ(Rig.Ctl.Tracks[1].Name, "Song.wav");
  EXPECT_EQ(Rig.Ctl.Tracks[2].Name, "Song044.wav");
  EXPECT_EQ(Rig.Ctl.Tracks[3].Name, ".._up_x.wav");
  EXPECT_EQ(Rig.Ctl.Tracks[4].Name, "Track046.wav");
  for (const auto& r : Rig.Ctl.Tracks) {
    EXPECT_EQ(std::filesystem::path(r.FilePath).parent_path(), Env.Dir.Path());
    EXPECT_TRUE(std::filesystem::exists(r.FilePath)) << r.FilePath;
  }

  // A reused row takes the new recording under a name of its own: the file
  // it held before stays on disk, untouched.
  const std::string oldPath = Rig.Ctl.Tracks[1].FilePath;
  std::string before = ReadWav(oldPath).Data;
  Rig.Ctl.SetRow(1);
  Rig.Ctl.TrackNames.TrackNames = {"Song.wav"};
  Rig.Ctl.sbRecordClick();
  // Seven buffers against the two of the earlier recordings, so the sizes tell the new file from
  // the old one.
  Rig.Tick(7);
  Rig.Ctl.sbStopClick();
  EXPECT_EQ(Rig.Ctl.Tracks.size(), 5u);
  EXPECT_EQ(Rig.Ctl.Row, 2);
  EXPECT_EQ(Rig.Ctl.Tracks[1].Name, "Song047.wav");
  EXPECT_EQ(ReadWav(Rig.Ctl.Tracks[1].FilePath).Data.size(), 7u * kBuf);
  EXPECT_EQ(ReadWav(oldPath).Data, before);
  EXPECT_NE(before.size(), 7u * kBuf);
  // Reusing a row adds no entry to the list.
  EXPECT_EQ(Rig.Ctl.lbM3U.Count(), 5);
}

TEST_F(RecorderSplit, EarlierRecordingsOnDiskAreNeverReplaced) {
  // A folder that holds Track001..Track040 and a counter that starts over,
  // as after a Clear, a fresh settings file or a killed run.
  std::vector<std::string> old;
  for (int i = 1; i <= 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/Track%03d.wav", i);
    old.push_back(Env.Dir.Path() + name);
    // Plain text, not sound: the name being present on disk is enough to make it taken.
    WriteFileBytes(old.back(), "earlier recording " + std::to_string(i));
  }
  auto recordOne = [](RecorderRig& R) {
    R.In.SetSamples(Tone(200 * kBuf, 0.5), true);
    R.Ctl.sbRecordClick();
    R.Tick(3);
    R.Ctl.sbStopClick();
  };
  // Counting from zero, the control has to pass over the 40 names in use and arrive at 041.
  Rig.Ctl.FTrackCounter = 0;
  recordOne(Rig);
  recordOne(Rig);
  ASSERT_EQ(Rig.Ctl.Tracks.size(), 2u);
  EXPECT_EQ(Rig.Ctl.Tracks[0].Name, "Track041.wav");
  EXPECT_EQ(Rig.Ctl.Tracks[1].Name, "Track042.wav");
  {
    // A second controller that never saw the counter (the first was killed).
    RecorderRig again(Env);
    again.Ctl.FTrackCounter = 0;
    recordOne(again);
    ASSERT_EQ(again.Ctl.Tracks.size(), 1u);
    EXPECT_EQ(again.Ctl.Tracks[0].Name, "Track043.wav");
  }
  for (int i = 1; i <= 40; ++i) {
    EXPECT_EQ(ReadFileBytes(old[static_cast<size_t>(i - 1)]),
              "earlier recording " + std::to_string(i));
  }
  EXPECT_EQ(ReadWav(Rig.Ctl.Tracks[0].FilePath).Data.size(), 3u * kBuf);
}

TEST(RecorderModes, CheckBoxesExcludeEachOtherAndRuleAllowMute) {
  struct Step {
    const char* Action;
    bool AutoStart, AutoTrack, AllowMute, MuteEnabled;
  } steps[] = {
      {"mute on", false, false, true, true},    {"start on", true, false, false, false},
      {"track on", false, true, false, false},  {"start on", true, false, false, false},
      {"start off", false, false, false, true}, {"mute on", false, false, true, true},
      {"max on", false, false, true, true},     {"track on", false, true, false, false},
      {"track off", false, false, false, true},
  };
  RecorderEnv env;
  RecorderRig rig(env);
  auto& c = rig.Ctl;
  // The steps build on one another, so their order matters. Turning Auto Start or Auto Track on
  // clears Allow Mute and disables it; turning it off enables the box again but does not tick it.
  for (const auto& s : steps) {
    std::string a = s.Action;
    if (a == "mute on") {
      c.SetAllowMute(true);
    } else if (a == "start on") {
      EXPECT_TRUE(c.Command(cmdAutoStartOn));
    } else if (a == "start off") {
      EXPECT_TRUE(c.Command(cmdAutoStartOff));
    } else if (a == "track on") {
      EXPECT_TRUE(c.Command(cmdAutoTrackOn));
    } else if (a == "track off") {
      EXPECT_TRUE(c.Command(cmdAutoTrackOff));
    } else if (a == "max on") {
      c.SetAllowMaxRec(true);
    }
    EXPECT_EQ(c.cbAutoStart, s.AutoStart) << a;
    EXPECT_EQ(c.cbAutoTrack, s.AutoTrack) << a;
    EXPECT_EQ(c.cbAllowMute, s.AllowMute) << a;
    EXPECT_EQ(c.cbAllowMuteEnabled, s.MuteEnabled) << a;
  }
  // Numbers that stand for no command are refused with false.
  EXPECT_FALSE(c.Command(3150));
  EXPECT_FALSE(c.Command(0));
}

} // namespace

namespace {

TEST(RecorderFailures, ADeviceThatGoesAwayEndsTheRecordingWithAValidFile) {
  RecorderEnv env;
  RecorderRig rig(env);
  std::string tone = Tone(40 * kBuf, 0.5);
  rig.In.SetSamples(tone, false);
  rig.Ctl.sbRecordClick();
  rig.Tick(12);
  rig.In.Disappear();
  // The loss is noticed outside the ticks, so the test waits for the close, for five seconds at
  // most.
  platform::MainThread::WaitUntil([&] { return rig.Ctl.WaveRecorder.State() == audio::wisClose; },
                                  std::chrono::seconds(5));
  platform::MainThread::ProcessMessages();
  EXPECT_EQ(rig.Ctl.WaveRecorder.State(), audio::wisClose);
  EXPECT_FALSE(rig.Ctl.FRecording);
  EXPECT_TRUE(rig.Ctl.GridEnabled);
  EXPECT_FALSE(rig.Ctl.RecordingView);
  ASSERT_GE(env.Boxes.size(), 1u); // told, not silently idle, and why
  EXPECT_NE(env.Boxes.back().find("the recording device or the file failed"), std::string::npos);
  EXPECT_NE(env.Boxes.back().find("WaveIn:"), std::string::npos) << env.Boxes.back();
  auto tracks = rig.TrackData(); // a finished file with what was captured
  ASSERT_EQ(tracks.size(), 1u);
  // The 12 buffers delivered before the loss are all kept, and nothing is added after them.
  EXPECT_EQ(tracks[0].size(), 12u * kBuf);
  EXPECT_TRUE(tracks[0] == tone.substr(0, 12 * kBuf));
}

TEST(RecorderFailures, AStartFolderThatCannotBeWrittenFallsBackToTheHomeFolder) {
  TempDir home;
  // Both variables point into the temporary folder, so the settings and music folder of whoever
  // runs the test play no part.
  ScopedEnv h("HOME", home.Path());
  ScopedEnv x("XDG_CONFIG_HOME", home.Path());
  // Checked before the music folder exists, while home itself is the only place to fall back to.
  EXPECT_EQ(ChooseStartFolder("/proc"), home.Path());
  EXPECT_EQ(ChooseStartFolder(home.Path()), home.Path());
  std::filesystem::create_directory(home.File("Music"));
  WriteFileBytes(home.File("user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
  // The music folder is looked up through this program, which reads user-dirs.dirs; on a system
  // without it the check is skipped.
  if (HaveProgram("xdg-user-dir")) {
    EXPECT_EQ(ChooseStartFolder("/proc"), home.File("Music"));
  }
}

} // namespace
