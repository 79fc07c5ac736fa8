// The schedule over a clock of the test's own: the start and stop moments
// press Record and Stop on the controller, the stop switches the schedule
// off, and the schedule comes back on at the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderTimer.h"
#include "support/TestSupport.h"
#include "testdrivers/TestWaveIn.h"

using namespace brimla;
using namespace brimla::recorder;
namespace fs = std::filesystem;

namespace {

TEST(DayNumbers, DatesAndTimesAsDaysSince1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  // Day 0 is 30 December 1899, so 31 December is 1 and New Year 1900 is 2.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2003, 6, 10), 37782);
  EXPECT_EQ(EncodeDate(2079, 6, 4), kLastDayNumber);
  const struct {
    int Y, M, D, h, m, s;
  } cases[] = {{2003, 6, 10, 1, 15, 35},
               {2000, 2, 29, 23, 59, 59},
               {1899, 12, 30, 0, 0, 0},
               {2079, 6, 4, 12, 0, 1}};
  for (const auto& c : cases) {
    // A moment is whole days plus a fraction of a day. 1:15:35 is 4535/86400, which binary
    // floating point can't hold exactly, so decoding has to land on second 35 and not fall back to
    // 34.
    const TDateTimeParts p = DecodeDateTime(EncodeDate(c.Y, c.M, c.D) + EncodeTime(c.h, c.m, c.s));
    EXPECT_EQ(std::make_tuple(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second),
              std::make_tuple(c.Y, c.M, c.D, c.h, c.m, c.s));
  }
}

// Runs the real controller and schedule on a test input device. Time moves only when a test
// changes Clock, and the schedule acts only when TimerTimer is called, so each test decides which
// moments are seen.
class RecorderSchedule : public ::testing::Test {
protected:
  // The store, the message hook, the Installed flag and the current folder are in place before
  // Start, because FormCreate runs there.
  void SetUp() override {
    platform::Registry::Reset();
    platform::MainThread::SetCurrentAsMain();
    // The hook captures this fixture, so TearDown has to put the old one back. Answering at once
    // keeps a box from holding up the test.
    FOldHook = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R);
      return platform::TModalResult::mrOk;
    });
    platform::Registry::CurrentUser().WriteBool(kMainKey, "Installed", true);
    FOldCwd = fs::current_path();
    fs::current_path(Dir.Path());
    Input.SetTone(440, 0.5);
    Start();
  }
  // The timer holds a plain pointer to the controller and goes first. The hook stays until both
  // are gone, so a box raised while they close is still caught.
  void TearDown() override {
    Timer.reset();
    Rec.reset();
    platform::SetMessageHook(FOldHook);
    fs::current_path(FOldCwd);
    platform::Registry::Reset();
  }
  // Also called within a test to play a second program run on the same store. Reset Timer before
  // Rec when calling it again, and give each new timer the test's clock, since Now belongs to the
  // object.
  void Start() {
    TRecorderDrivers d;
    d.WaveIn = Input.Table();
    Rec = std::make_unique<TFormAudioRecorderMain>(std::move(d));
    Rec->FormCreate();
    Timer = std::make_unique<TRecorderTimer>(Rec.get());
    Timer->Now = [this] { return Clock; };
  }
  // The schedule is looked at last, so a recording it starts gets its first buffer on the next
  // Tick. Clock is left alone.
  void Tick() {
    Input.Tick();
    platform::MainThread::ProcessMessages();
    Timer->TimerTimer();
  }
  // A stop completes while the device goes on handing back buffers, so the condition feeds one at
  // each poll. The limit is real time, not Clock.
  void StopRecording() {
    platform::MainThread::WaitUntil(
        [&] {
          Input.Tick();
          return !Rec->FRecording;
        },
        std::chrono::seconds(10));
  }

  // Members are built in this order: Registry needs Dir for its file name, and Input has to
  // outlive the controller that uses its driver table.
  test::TempDir Dir;
  test::ScopedEnv Registry{"BRIMLA_REGISTRY", Dir.File("registry.reg")};
  platform::TTestWaveIn Input;
  std::unique_ptr<TFormAudioRecorderMain> Rec;
  std::unique_ptr<TRecorderTimer> Timer;
  // Days as a double: noon adds 0.5 and one second is 1/86400.
  double Clock = EncodeDate(2026, 12, 16) + EncodeTime(12, 0, 0);
  std::vector<platform::TMessageRequest> Boxes;

private:
  platform::TMessageHook FOldHook;
  fs::path FOldCwd;
};

TEST(RecorderTimerModel, NeedsARecorder) {
  try {
    TRecorderTimer t(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // The leading blank is part of the expected text.
    EXPECT_STREQ(e.what(), " Can not assign a recorder to the timer.");
  }
}

TEST_F(RecorderSchedule, StartInThePastStartsAtTheNextTickAndTheStopSwitchesOff) {
  const double second = 1.0 / 86400;
  ASSERT_TRUE(Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(11, 0, 0)));
  ASSERT_TRUE(Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(12, 0, 5)));
  Timer->SetTimerOn(true);
  EXPECT_TRUE(Timer->TimerEnabled);
  EXPECT_FALSE(Timer->CurrentTimeEnabled);
  EXPECT_EQ(Timer->cbTimerOnCaption(), "The timer is on");
  // Switching on only arms the schedule; the start moment, though past, is acted on in TimerTimer.
  EXPECT_FALSE(Rec->FRecording);
  Tick();
  EXPECT_TRUE(Rec->FRecording);
  EXPECT_TRUE(Timer->FStartedByTimer);
  // Takes the clock from 12:00:01 to 12:00:04, one second short of the stop.
  for (int s = 1; s <= 4; ++s) { // before the stop moment: still recording
    Clock += second;
    Tick();
    EXPECT_TRUE(Rec->FRecording) << s;
  }
  // Goes to 12:00:06 rather than exactly 12:00:05, so rounding in the repeated additions can't
  // leave the clock just short of the stop.
  Clock += 2 * second;
  Tick();
  EXPECT_FALSE(Timer->TimerOn);
  EXPECT_FALSE(Timer->FStartedByTimer);
  EXPECT_FALSE(Timer->TimerEnabled);
  EXPECT_TRUE(Timer->CurrentTimeEnabled);
  EXPECT_EQ(Timer->cbTimerOnCaption(), "The timer is off");
  StopRecording();
  EXPECT_FALSE(Rec->FRecording);
  ASSERT_EQ(Rec->Tracks.size(), 1u);
  EXPECT_TRUE(fs::exists(Rec->Tracks[0].FilePath));
  // Once: later ticks start nothing.
  Clock += 1;
  // Called without a device tick, a day later: the start moment is long past, but the schedule is
  // off.
  Timer->TimerTimer();
  EXPECT_FALSE(Rec->FRecording);
}

TEST_F(RecorderSchedule, StopBeforeStartStopsAtTheFirstTickAfterStarting) {
  Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(11, 0, 0));
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(10, 0, 0));
  Timer->SetTimerOn(true);
  // At noon both moments have passed, yet this pass only starts; the stop waits for the next one.
  Tick();
  EXPECT_TRUE(Rec->FRecording);
  Tick();
  EXPECT_FALSE(Timer->TimerOn);
  StopRecording();
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(RecorderSchedule, ASwitchedOnScheduleIsArmedAgainAtTheNextStart) {
  Timer->SetStart(EncodeDate(2026, 12, 17), EncodeTime(7, 30, 0));
  Timer->SetStop(EncodeDate(2026, 12, 17), EncodeTime(8, 0, 0));
  Timer->SetEUFormat(false);
  Timer->SetTimerOn(true);
  ASSERT_TRUE(Timer->SaveToKey(kTimerKey));
  // The timer goes before the controller it points to. Only what SaveToKey stored carries over to
  // the second run.
  Timer.reset();
  Rec->FormClose();
  Rec.reset();
  Start();
  ASSERT_TRUE(Timer->LoadFromKey(kTimerKey));
  EXPECT_TRUE(Timer->TimerOn);
  EXPECT_TRUE(Timer->TimerEnabled);
  EXPECT_FALSE(Timer->EUFormat);
  // Exact comparison works because the stored doubles come back unchanged and are added the same
  // way.
  EXPECT_EQ(Timer->StartMoment(), EncodeDate(2026, 12, 17) + EncodeTime(7, 30, 0));
  EXPECT_EQ(Timer->StopMoment(), EncodeDate(2026, 12, 17) + EncodeTime(8, 0, 0));
  Tick();
  EXPECT_FALSE(Rec->FRecording); // not yet
  Clock = EncodeDate(2026, 12, 17) + EncodeTime(7, 30, 1);
  Tick();
  EXPECT_TRUE(Rec->FRecording);
  Timer->pbStopClick();
  StopRecording();
}

TEST_F(RecorderSchedule, MissingOrOutOfRangeValuesLeaveTheirControls) {
  platform::Registry& r = platform::Registry::CurrentUser();
  r.WriteDateTime(kTimerKey, "StartDate", 70000); // past 4 June 2079
  r.WriteDateTime(kTimerKey, "StopDate", -3);
  // One valid value makes the schedule count as stored, so no proposal from the clock replaces the
  // defaults expected below.
  r.WriteDateTime(kTimerKey, "StopTime", EncodeTime(22, 0, 0));
  Timer->LoadFromKey(kTimerKey);
  EXPECT_EQ(Timer->StartDate, EncodeDate(2003, 6, 10));
  EXPECT_EQ(Timer->StartTime, EncodeTime(1, 15, 35));
  EXPECT_EQ(Timer->StopDate, EncodeDate(2003, 6, 10));
  EXPECT_EQ(Timer->StopTime, EncodeTime(22, 0, 0));
  EXPECT_TRUE(Timer->EUFormat);
  EXPECT_FALSE(Timer->TimerOn);
  EXPECT_FALSE(Timer->SetStart(kLastDayNumber + 1, 0));
  EXPECT_TRUE(Timer->SetStart(kLastDayNumber, 0.5));
}

TEST_F(RecorderSchedule, DisplayFormats) {
  Clock = EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5);
  Timer->SetStart(EncodeDate(2027, 11, 12), EncodeTime(10, 20, 37));
  Timer->SetStop(EncodeDate(2027, 11, 12), EncodeTime(11, 0, 9));
  Timer->SetEUFormat(true);
  // No tick has run since Clock was set, so the setters themselves refresh the labels.
  EXPECT_EQ(Timer->lblCurrentDateTime, "2026-01-02 03:04:05");
  EXPECT_EQ(Timer->lblStartTime, "2027-11-12 10:20:37");
  EXPECT_EQ(Timer->lblStopTime, "2027-11-12 11:00:09");
  Timer->SetEUFormat(false);
  EXPECT_EQ(Timer->lblCurrentDateTime, "01/02/2026 03:04:05");
  // This format shows start and stop with seconds as 00, so 10:20:37 reads 10:20:00, while the
  // current time keeps its seconds.
  EXPECT_EQ(Timer->lblStartTime, "11/12/2027 10:20:00");
  EXPECT_EQ(Timer->lblStopTime, "11/12/2027 11:00:00");
}

} // namespace

namespace {

// With nothing stored the Timer proposes today: the next whole minute to the
// one after; a stored schedule is kept.
TEST_F(RecorderSchedule, NoStoredScheduleProposesTodaysNextMinutes) {
  Clock = EncodeDate(2026, 12, 18) + EncodeTime(20, 59, 30);
  Timer->LoadFromKey(kTimerKey);
  EXPECT_EQ(Timer->StartDate, EncodeDate(2026, 12, 18));
  // The time is worked out from the clock's fraction, so it may differ in the last bits; 1e-9 of a
  // day is under 0.1 ms.
  EXPECT_NEAR(Timer->StartTime, EncodeTime(21, 0, 0), 1e-9);
  EXPECT_EQ(Timer->StopDate, EncodeDate(2026, 12, 18));
  EXPECT_NEAR(Timer->StopTime, EncodeTime(21, 1, 0), 1e-9);
  EXPECT_EQ(Timer->lblStartTime, "2026-12-18 21:00:00");
  EXPECT_FALSE(Timer->TimerOn);
  EXPECT_TRUE(Timer->Proposed());
  // At 23:59:10 the proposal runs into tomorrow as the clock does.
  Clock = EncodeDate(2026, 12, 18) + EncodeTime(23, 59, 10);
  Timer->ProposeSchedule();
  EXPECT_EQ(Timer->StartDate, EncodeDate(2026, 12, 19));
  // The carry past midnight goes into the date, leaving a time near 0 and not near 1.
  EXPECT_NEAR(Timer->StartTime, 0, 1e-9);
  EXPECT_NEAR(Timer->StopTime, EncodeTime(0, 1, 0), 1e-9);
  Timer->SetStop(Timer->StopDate, EncodeTime(2, 0, 0)); // the user's own
  EXPECT_FALSE(Timer->Proposed());

  // A single stored value is enough to prevent a proposal; the dates then keep their defaults
  // instead of today.
  platform::Registry::CurrentUser().WriteDateTime(kTimerKey, "StopTime", EncodeTime(23, 0, 0));
  TRecorderTimer stored(Rec.get());
  stored.Now = [this] { return Clock; };
  stored.LoadFromKey(kTimerKey);
  EXPECT_FALSE(stored.Proposed());
  EXPECT_EQ(stored.StartDate, EncodeDate(2003, 6, 10));
  EXPECT_NEAR(stored.StopTime, EncodeTime(23, 0, 0), 1e-9);
}

// An armed schedule shows in the main window's status bar until it ends or
// is switched off; the controller's state says it waits.
TEST_F(RecorderSchedule, ArmedScheduleShowsInTheStatusBarUntilItEnds) {
  EXPECT_EQ(Rec->ScheduleText, "");
  EXPECT_EQ(Rec->Status().State, TRecorderState::Idle);
  Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(12, 0, 1));
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(12, 0, 3));
  ASSERT_TRUE(Timer->SetTimerOn(true));
  // The text has hours and minutes only, so 12:00:01 and 12:00:03 look alike.
  EXPECT_EQ(Rec->ScheduleText, "Timer: 12:00 to 12:00");
  EXPECT_EQ(Rec->Status().State, TRecorderState::Waiting);
  Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(21, 0, 0));
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(23, 0, 0));
  // Clicked while already on, this takes up the new moments and does not switch the schedule off.
  Timer->cbTimerOnClick();
  EXPECT_EQ(Rec->ScheduleText, "Timer: 21:00 to 23:00");
  Timer->SetTimerOn(false);
  EXPECT_EQ(Rec->ScheduleText, "");
  // Armed, started and stopped by the clock: the text goes with the stop.
  Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(12, 0, 1));
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(12, 0, 3));
  ASSERT_TRUE(Timer->SetTimerOn(true));
  // 12:00:02 lies between start and stop; the second step, to 12:00:04, passes the stop.
  Clock += 2.0 / 86400;
  Tick();
  EXPECT_TRUE(Rec->FRecording);
  EXPECT_EQ(Rec->ScheduleText, "Timer: 12:00 to 12:00");
  EXPECT_EQ(Rec->Status().State, TRecorderState::Recording);
  Clock += 2.0 / 86400;
  Tick();
  StopRecording();
  EXPECT_EQ(Rec->ScheduleText, "");
  EXPECT_EQ(Rec->Status().State, TRecorderState::Idle);
}

// A schedule longer than the disk holds at the current format is refused
// with how much fits; one that fits is armed. Only the part still to come counts.
TEST_F(RecorderSchedule, ScheduleThatCannotFitIsRefused) {
  // Two hours at 44100 frames of 4 bytes a second: 1,270,080,000 bytes.
  Rec->FreeSpace = [](const std::string&) -> int64_t { return 2 * 3600 * 176400LL; };
  Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(21, 0, 0));
  // 2:30:00 needs 1,587,600,000 bytes, more than is free.
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(23, 30, 0));
  EXPECT_FALSE(Timer->SetTimerOn(true));
  EXPECT_FALSE(Timer->TimerOn);
  EXPECT_FALSE(Timer->TimerEnabled);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Type, platform::TMsgDlgType::mtWarning);
  EXPECT_EQ(Boxes[0].Text, "The schedule does not fit on the disk: it records for 2:30:00, and "
                           "2:00:00 fits in " +
                               Rec->TrackFolder() + " at 44100 Hz; 16 Bits; Stereo.");
  // Exactly two hours equals the free space and is accepted, so the limit is inclusive.
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(23, 0, 0));
  EXPECT_TRUE(Timer->SetTimerOn(true));
  EXPECT_EQ(Boxes.size(), 1u);
  Timer->SetTimerOn(false);
  // Started an hour ago and running to 13:30: one and a half hours to come.
  Timer->SetStart(EncodeDate(2026, 12, 16), EncodeTime(11, 0, 0));
  Timer->SetStop(EncodeDate(2026, 12, 16), EncodeTime(13, 30, 0));
  // Counted from 11:00 this would be 2:30:00 and refused; counted from noon it needs 952,560,000
  // bytes and fits.
  EXPECT_TRUE(Timer->SetTimerOn(true));
}

} // namespace
