// The scheduled-recording window without its widgets: a start and a stop
// moment as day numbers (days since 30 December 1899, the fraction the time
// of day), the check box that switches the schedule on, and the tick that
// presses Record and Stop on the main window. The clock is a member so tests
// can set the time.
#pragma once

#include <functional>
#include <string>

namespace brimla::recorder {

class TFormAudioRecorderMain;

inline constexpr const char* kTimerCaption = "Brimla Audio Recorder, Timer Recording";
inline constexpr const char* kTimerSaveError = "Unable to save the timer options!";
// The pickers hold 16-bit day numbers: 30 December 1899 to 4 June 2079.
inline constexpr double kLastDayNumber = 65535;

double EncodeDate(int Year, int Month, int Day);
double EncodeTime(int Hour, int Minute, int Second);
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0;
};
TDateTimeParts DecodeDateTime(double Value);
// Now as a day number in local time.
double LocalNow();

class TRecorderTimer {
public:
  // Throws std::invalid_argument " Can not assign a recorder to the timer."
  // without a main window.
  explicit TRecorderTimer(TFormAudioRecorderMain* Main);

  std::function<double()> Now = LocalNow;
  // State to show again; the window redraws its labels and check box.
  std::function<void()> OnChanged;
  // The main window's General Options (the folder button).
  std::function<void()> OnDirectory;

  // The pickers: dates as whole day numbers, times as day fractions.
  double StartDate = 0, StartTime = 0, StopDate = 0, StopTime = 0;
  bool EUFormat = true; // rbEUDateFormat; rbUSDateFormat is its opposite
  bool TimerOn = false; // cbTimerOn
  bool FStartedByTimer = false;
  bool TimerEnabled = false;      // the schedule's 1000 ms tick
  bool CurrentTimeEnabled = true; // the display's 1000 ms tick

  std::string lblCurrentDateTime, lblStartTime, lblStopTime;
  std::string cbTimerOnCaption() const { return TimerOn ? "The timer is on" : "The timer is off"; }

  double StartMoment() const;
  double StopMoment() const;
  // Picker values are kept inside the 16-bit day range; false when refused.
  bool SetStart(double Date, double Time);
  bool SetStop(double Date, double Time);

  void pbRecordClick();
  void pbStopClick();
  void pbDirectoryClick();
  // The user or the settings check cbTimerOn. Switching on is refused (false,
  // the message shown, the timer stays off) when the recording cannot fit on
  // the disk of the output folder at the current format.
  bool SetTimerOn(bool On);
  // Why the schedule cannot be recorded on the disk ("" when it fits or the
  // room is not known): how long it is and how much fits.
  std::string FitProblem();
  // "Timer: 21:00 to 23:00", as the main window's status bar shows the armed schedule.
  std::string ScheduleText() const;
  // No schedule stored: today, starting at the next whole minute and
  // stopping at the one after.
  void ProposeSchedule();
  // The schedule shown is still the proposal: neither stored nor changed since.
  bool Proposed() const { return FProposed; }
  void cbTimerOnClick();
  void CurrentTimeTimer();
  void TimerTimer();
  void RefreshDisplay();
  void SetEUFormat(bool EU);

  // The settings under Key; a missing value leaves its control. False (and
  // the message shown) when the store failed.
  bool SaveToKey(const std::string& Key);
  bool LoadFromKey(const std::string& Key);

private:
  void Changed();
  TFormAudioRecorderMain* FMain;
  bool FProposed = false;
};

} // namespace brimla::recorder
