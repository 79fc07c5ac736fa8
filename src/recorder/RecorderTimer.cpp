/*
 * Runs a scheduled recording by comparing the clock with a start and a stop moment on each tick.
 * The date arithmetic turns calendar dates into day numbers and back; the setters store these, and
 * StartMoment and StopMoment join date and time again. SetTimerOn arms the schedule after a disk
 * check, TimerTimer then presses Record and later Stop on the main window, and FStartedByTimer
 * tells which of the two is due. Changed passes the state on to the main window and the listener.
 */
#include "recorder/RecorderTimer.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"

namespace brimla::recorder {

namespace {

// Days from 1 March of year 0 style civil calendar (proleptic Gregorian).
long DaysFromCivil(long Y, long M, long D) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  Y -= M <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down to their
  // 400-year era.
  const long era = (Y >= 0 ? Y : Y - 399) / 400;
  const long yoe = Y - era * 400;
  const long doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1 January 1970. That date gives era 4 and
  // doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: finds the era, the year within it, then the month counted from March
// (mp 0 is March, 10 is January).
void CivilFromDays(long Z, int& Y, int& M, int& D) {
  Z += 719468;
  const long era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const long doe = Z - era * 146097;
  // The divisions take out the leap days before dividing by 365; the last term keeps the final day
  // of an era, 146096, in year 399 instead of 400.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  D = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  M = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  Y = static_cast<int>(yoe + era * 400 + (M <= 2));
}

// Comes to -25569, the distance from 1 January 1970 back to day number 0.
const long kEpoch = DaysFromCivil(1899, 12, 30);

std::string Text(const TDateTimeParts& P, bool EU, bool ZeroSeconds) {
  char buf[64];
  if (EU) {
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", P.Year, P.Month, P.Day, P.Hour,
                  P.Minute, P.Second);
  } else {
    std::snprintf(buf, sizeof buf, "%.2d/%.2d/%.2d %.2d:%.2d:%.2d", P.Month, P.Day, P.Year, P.Hour,
                  P.Minute, ZeroSeconds ? 0 : P.Second);
  }
  return buf;
}

bool InDayRange(double Date) {
  // The floor admits any time of day on the last day, so 65535.5 still passes.
  return std::isfinite(Date) && Date >= 0 && std::floor(Date) <= kLastDayNumber;
}

} // namespace

double EncodeDate(int Year, int Month, int Day) {
  return static_cast<double>(DaysFromCivil(Year, Month, Day) - kEpoch);
}

double EncodeTime(int Hour, int Minute, int Second) {
  return (Hour * 3600.0 + Minute * 60.0 + Second) / 86400.0;
}

TDateTimeParts DecodeDateTime(double Value) {
  TDateTimeParts p;
  if (!std::isfinite(Value)) {
    return p;
  }
  // Whole milliseconds first, so 0.99999 of a second does not show as 59.
  const long long ms = std::llround(Value * 86400000.0);
  // Division truncates toward zero, so a negative rest borrows a day: -0.25 becomes day -1 with 18
  // hours, 29 December 1899 18:00.
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  CivilFromDays(static_cast<long>(days + kEpoch), p.Year, p.Month, p.Day);
  const long long secs = rest / 1000;
  p.Hour = static_cast<int>(secs / 3600);
  p.Minute = static_cast<int>(secs / 60 % 60);
  p.Second = static_cast<int>(secs % 60);
  return p;
}

double LocalNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec) +
         static_cast<double>(ts.tv_nsec) / 1e9 / 86400.0;
}

// Main is kept as a plain pointer and not owned, so it must outlive the timer. Only the labels are
// refreshed here; the main window is not called during construction.
TRecorderTimer::TRecorderTimer(TFormAudioRecorderMain* Main) : FMain(Main) {
  if (!Main) {
    throw std::invalid_argument(" Can not assign a recorder to the timer.");
  }
  // Design values: 10 June 2003, 01:15:35.
  StartDate = StopDate = EncodeDate(2003, 6, 10);
  StartTime = StopTime = EncodeTime(1, 15, 35);
  RefreshDisplay();
}

double TRecorderTimer::StartMoment() const {
  return std::floor(StartDate) + (StartTime - std::floor(StartTime));
}

double TRecorderTimer::StopMoment() const {
  return std::floor(StopDate) + (StopTime - std::floor(StopTime));
}

// A refused value leaves both fields as they were. Otherwise the date loses its fraction and the
// time its whole days, so a time of 1.25 is stored as 0.25. The main window hears of it at the
// next Changed.
bool TRecorderTimer::SetStart(double Date, double Time) {
  if (!InDayRange(Date) || !std::isfinite(Time)) {
    return false;
  }
  StartDate = std::floor(Date);
  StartTime = Time - std::floor(Time);
  FProposed = false;
  RefreshDisplay();
  return true;
}

bool TRecorderTimer::SetStop(double Date, double Time) {
  if (!InDayRange(Date) || !std::isfinite(Time)) {
    return false;
  }
  StopDate = std::floor(Date);
  StopTime = Time - std::floor(Time);
  FProposed = false;
  RefreshDisplay();
  return true;
}

void TRecorderTimer::Changed() {
  FMain->SetScheduleText(TimerOn ? ScheduleText() : std::string());
  if (OnChanged) {
    OnChanged();
  }
}

void TRecorderTimer::pbRecordClick() {
  FMain->sbRecordClick();
  // Set after the click returns: if that throws, the flag stays false and the next tick presses
  // Record again.
  FStartedByTimer = true;
}

void TRecorderTimer::pbStopClick() {
  // Stopping comes first, so an exception leaves the timer armed and the next tick repeats the
  // attempt.
  FMain->sbStopClick();
  SetTimerOn(false);
  FStartedByTimer = false;
  CurrentTimeEnabled = true;
  TimerEnabled = false;
  Changed();
}

void TRecorderTimer::pbDirectoryClick() {
  if (OnDirectory) {
    OnDirectory();
  } else {
    FMain->miGeneralOptionsClick();
  }
}

bool TRecorderTimer::SetTimerOn(bool On) {
  // The disk is checked only on the change from off to on; a timer already on is not tested again.
  std::string problem = On && !TimerOn ? FitProblem() : std::string();
  if (!problem.empty()) {
    TimerOn = false;
    cbTimerOnClick();
    platform::ShowMessageBox(platform::TMsgDlgType::mtWarning, problem);
    return false;
  }
  TimerOn = On;
  cbTimerOnClick();
  return true;
}

std::string TRecorderTimer::FitProblem() {
  FMain->DiskTick();
  const int64_t left = FMain->DiskSecondsLeft();
  // A schedule already under way needs room only for what remains: 21:00 to 23:00 takes 7200
  // seconds beforehand, but 3600 at 22:00.
  const double from = std::max(StartMoment(), Now());
  // Whole seconds: day fractions do not add up exactly.
  const int64_t length = std::llround((StopMoment() - from) * 86400.0);
  // An unknown amount of room raises no objection.
  if (left < 0 || length <= left) {
    return {};
  }
  return "The schedule does not fit on the disk: it records for " + DurationText(length) +
         ", and " + DurationText(left) + " fits in " + FMain->TrackFolder() + " at " +
         FMain->Options.FormatText() + ".";
}

std::string TRecorderTimer::ScheduleText() const {
  const TDateTimeParts a = DecodeDateTime(StartMoment());
  const TDateTimeParts b = DecodeDateTime(StopMoment());
  char buf[64];
  std::snprintf(buf, sizeof buf, "Timer: %.2d:%.2d to %.2d:%.2d", a.Hour, a.Minute, b.Hour,
                b.Minute);
  return buf;
}

void TRecorderTimer::ProposeSchedule() {
  // Whole minutes of today: the next one starts, the one after stops.
  const double minute = 1.0 / 1440.0;
  const double start = (std::floor(Now() / minute + 1e-9) + 1) * minute;
  // At 10:30:20 the start becomes 10:31 and the stop 10:32. Each moment is split into date and
  // time by itself, since the stop may fall on the next day.
  SetStart(std::floor(start), start - std::floor(start));
  SetStop(std::floor(start + minute), start + minute - std::floor(start + minute));
  // Must follow SetStart and SetStop, which both clear the flag.
  FProposed = true;
  Changed();
}

void TRecorderTimer::cbTimerOnClick() {
  RefreshDisplay();
  // The two ticks exclude each other; either one refreshes the labels, so the clock display keeps
  // running.
  TimerEnabled = TimerOn;
  CurrentTimeEnabled = !TimerEnabled;
  Changed();
}

void TRecorderTimer::CurrentTimeTimer() {
  RefreshDisplay();
  Changed();
}

void TRecorderTimer::TimerTimer() {
  try {
    RefreshDisplay();
    const double now = Now();
    if (TimerOn) {
      // At most one button is pressed per tick, and the stop moment is considered only once the
      // timer has started a recording.
      if (!FStartedByTimer && now > StartMoment()) {
        pbRecordClick();
      } else if (FStartedByTimer && now > StopMoment()) {
        pbStopClick();
      }
    }
  } catch (const std::exception&) {
    // The next tick tries again.
  }
  Changed();
}

void TRecorderTimer::RefreshDisplay() {
  try {
    lblCurrentDateTime = Text(DecodeDateTime(Now()), EUFormat, false);
    lblStartTime = Text(DecodeDateTime(StartMoment()), EUFormat, true);
    lblStopTime = Text(DecodeDateTime(StopMoment()), EUFormat, true);
  } catch (const std::exception&) {
    // The labels keep their last texts until the next refresh.
  }
}

void TRecorderTimer::SetEUFormat(bool EU) {
  EUFormat = EU;
  RefreshDisplay();
  Changed();
}

bool TRecorderTimer::SaveToKey(const std::string& Key) {
  platform::Registry& r = platform::Registry::CurrentUser();
  // The chain ends at the first failed write, so the values after it are not written.
  const bool ok = r.WriteBool(Key, "rbEUDateFormat.Checked", EUFormat) &&
                  r.WriteBool(Key, "rbUSDateFormat.Checked", !EUFormat) &&
                  r.WriteBool(Key, "cbTimerOn.Checked", TimerOn) &&
                  r.WriteDateTime(Key, "StartDate", StartDate) &&
                  r.WriteDateTime(Key, "StartTime", StartTime) &&
                  r.WriteDateTime(Key, "StopDate", StopDate) &&
                  r.WriteDateTime(Key, "StopTime", StopTime);
  if (!ok) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, kTimerSaveError);
  }
  return ok;
}

bool TRecorderTimer::LoadFromKey(const std::string& Key) {
  platform::Registry& r = platform::Registry::CurrentUser();
  bool stored = false;
  for (const char* v : {"StartDate", "StartTime", "StopDate", "StopTime"}) {
    // One stored value is enough to suppress the proposal.
    stored = stored || r.ValueExists(Key, v);
  }
  EUFormat = r.ReadBool(Key, "rbEUDateFormat.Checked", EUFormat);
  // When both format values exist, the US one decides.
  if (r.ValueExists(Key, "rbUSDateFormat.Checked")) {
    EUFormat = !r.ReadBool(Key, "rbUSDateFormat.Checked", !EUFormat);
  }
  // A stored moment outside the pickers' range leaves its picker.
  SetStart(r.ReadDateTime(Key, "StartDate", StartDate), StartTime);
  // Date and time are applied in separate calls, so a refused date of 70000 does not discard a
  // valid time.
  SetStart(StartDate, r.ReadDateTime(Key, "StartTime", StartTime));
  SetStop(r.ReadDateTime(Key, "StopDate", StopDate), StopTime);
  SetStop(StopDate, r.ReadDateTime(Key, "StopTime", StopTime));
  if (!stored) {
    ProposeSchedule();
  }
  // Comes last because switching on measures the schedule against the disk, which needs the loaded
  // moments.
  SetTimerOn(r.ReadBool(Key, "cbTimerOn.Checked", TimerOn));
  return true;
}

} // namespace brimla::recorder
