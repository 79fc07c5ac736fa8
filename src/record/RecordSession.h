// One brimla-record run without its loop: the recorder's own controller set
// up from the stored settings and the command line, the schedule, the
// signals' actions and the events the program reports. The loop (main.cpp)
// and the tests drive it; everything here runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "record/RecordOptions.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/DeviceChoices.h"
#include "recorder/RecorderTimer.h"

namespace brimla::record {

struct TRecordEvent {
  enum class TKind { TrackStarted, TrackFinished, Overrun, DiskLow, Failure, Schedule };
  TKind Kind = TKind::TrackStarted;
  std::string Track;
  uint64_t Frames = 0;
  double Seconds = 0; // of audio (TrackFinished), left on the disk (DiskLow)
  std::string Rule;
  uint64_t Count = 0;
  std::string Text; // Failure: the reason; Schedule: "Timer: 21:00 to 23:00"
};
// "track-started", "track-finished", "overrun", "disk-low", "failure", "schedule".
const char* KindName(TRecordEvent::TKind Kind);

class TRecordSession {
public:
  explicit TRecordSession(TRecordOptions Options, recorder::TRecorderDrivers Drivers = {});
  ~TRecordSession();
  TRecordSession(const TRecordSession&) = delete;
  TRecordSession& operator=(const TRecordSession&) = delete;

  std::function<void(const TRecordEvent&)> OnEvent;

  // The controller from the stored settings (unless --no-settings) and the
  // options. False with Error() and ExitCode() set (2: an option the
  // recorder cannot take, 1: the device or the names file).
  bool Prepare();
  // Record, as the window's button (or the Timer's, with a schedule). False
  // when the recording did not start; the reason is in Error().
  bool Start();
  // SIGHUP: the next track, gaplessly (Record/Split).
  void Split();
  // SIGINT, SIGTERM: the track ends validly.
  void Stop();
  // Four times a second: overruns, the disk, the schedule.
  void Tick(std::chrono::steady_clock::time_point Now);
  // The recording ended and its last file is closed.
  bool Finished() const;
  int ExitCode() const { return FExit; }
  const std::string& Error() const { return FError; }

  recorder::TFormAudioRecorderMain& Recorder() { return FCtl; }
  recorder::TRecorderTimer& Schedule() { return FTimer; }
  bool Scheduled() const { return FScheduled; }
  std::vector<recorder::TDeviceChoice> Devices() { return recorder::DeviceChoices(FCtl.WaveIn); }

private:
  void Emit(const TRecordEvent& E);
  bool Fail(int Code, const std::string& Why);
  bool ApplyDevice();
  bool ApplySliders();
  bool ApplySchedule();

  TRecordOptions FOptions;
  recorder::TFormAudioRecorderMain FCtl;
  recorder::TRecorderTimer FTimer{&FCtl};
  platform::TMessageHook FOldHook;
  bool FScheduled = false;
  bool FStarted = false;
  int FExit = kExitOk;
  std::string FError;
};

} // namespace brimla::record
