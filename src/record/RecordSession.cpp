/*
 * Drives one recording run by setting the controller's options and pressing its buttons in code.
 * The constructor ties the controller's callbacks and message boxes to Emit, which passes them to
 * OnEvent. Prepare lays the command line over the loaded settings and may arm the Timer; Start,
 * Split, Stop and Tick then act on the controller or the Timer until Finished is true. FExit and
 * FError are shared by the message hook and Fail, and hold the reason when a step returns false.
 * OnEvent has to be set before Prepare, which can already emit events.
 */
#include "record/RecordSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "formats/StringFunc.h"
#include "platform/Registry.h"

namespace brimla::record {

namespace fs = std::filesystem;
using recorder::TFormAudioRecorderMain;

const char* KindName(TRecordEvent::TKind Kind) {
  switch (Kind) {
  case TRecordEvent::TKind::TrackStarted:
    return "track-started";
  case TRecordEvent::TKind::TrackFinished:
    return "track-finished";
  case TRecordEvent::TKind::Overrun:
    return "overrun";
  case TRecordEvent::TKind::DiskLow:
    return "disk-low";
  case TRecordEvent::TKind::Failure:
    return "failure";
  case TRecordEvent::TKind::Schedule:
    break;
  }
  // Schedule leaves the switch to return here, so the function has a result on every path.
  return "schedule";
}

TRecordSession::TRecordSession(TRecordOptions Options, recorder::TRecorderDrivers Drivers)
    : FOptions(std::move(Options)), FCtl(std::move(Drivers)) {
  // Without meters the device stays closed until Record.
  FCtl.LiveInputWanted = false;
  // The controller's message boxes are what the program reports: an error or
  // a warning ends the run with its text, the rest is passed on as a line.
  FOldHook = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
    if (R.Type == platform::TMsgDlgType::mtError || R.Type == platform::TMsgDlgType::mtWarning) {
      std::string text = R.Text;
      for (char& c : text) {
        // Line breaks become spaces, so the text fits on one event line.
        c = c == '\n' || c == '\r' ? ' ' : c;
      }
      FExit = kExitFailed;
      // The first message is kept as the reason for the exit code; later ones are still emitted as
      // events.
      if (FError.empty()) {
        FError = text;
      }
      TRecordEvent e;
      e.Kind = TRecordEvent::TKind::Failure;
      e.Text = text;
      Emit(e);
    }
    // Nobody is there to answer, so a yes/no question gets No and other boxes get OK, and the
    // controller goes on without waiting.
    return R.Buttons == platform::TMsgButtons::mbYesNo ||
                   R.Buttons == platform::TMsgButtons::mbYesNoCancel
               ? platform::TModalResult::mrNo
               : platform::TModalResult::mrOk;
  });
  FCtl.OnTrackStarted = [this](const std::string& Name) {
    TRecordEvent e;
    e.Kind = TRecordEvent::TKind::TrackStarted;
    e.Track = Name;
    Emit(e);
  };
  FCtl.OnTrackFinished = [this](const std::string& Name, uint64_t Frames, recorder::TTrackRule R) {
    TRecordEvent e;
    e.Kind = TRecordEvent::TKind::TrackFinished;
    e.Track = Name;
    e.Frames = Frames;
    const audio::WAVEFORMATEX* f = FCtl.WaveRecorder.WaveIn().GetWaveFormat();
    // The device's own format comes first and the chosen rate stands in when there is none or its
    // rate is 0, which avoids a division by zero. 441000 frames at 44100 give 10 seconds.
    const double rate = f && f->nSamplesPerSec ? f->nSamplesPerSec : FCtl.Options.SampleRate();
    e.Seconds = static_cast<double>(Frames) / rate;
    e.Rule = recorder::RuleName(R);
    Emit(e);
  };
  FCtl.OnOverrun = [this](uint64_t Count) {
    TRecordEvent e;
    e.Kind = TRecordEvent::TKind::Overrun;
    e.Count = Count;
    Emit(e);
  };
  FCtl.OnDiskLow = [this](int64_t Left) {
    TRecordEvent e;
    e.Kind = TRecordEvent::TKind::DiskLow;
    e.Seconds = static_cast<double>(Left);
    Emit(e);
  };
}

TRecordSession::~TRecordSession() {
  // The callbacks and the hook capture this, so they are detached before the members are
  // destroyed. In main the reporter and the bus go before the session, and a late event would
  // reach them through OnEvent.
  FCtl.OnTrackStarted = nullptr;
  FCtl.OnTrackFinished = nullptr;
  FCtl.OnOverrun = nullptr;
  FCtl.OnDiskLow = nullptr;
  platform::SetMessageHook(FOldHook);
}

void TRecordSession::Emit(const TRecordEvent& E) {
  if (OnEvent) {
    OnEvent(E);
  }
}

// Overwrites any earlier reason and returns false, so a caller can return its result directly.
// Callers that may follow a message box test FExit first to keep that message.
bool TRecordSession::Fail(int Code, const std::string& Why) {
  FExit = Code;
  FError = Why;
  return false;
}

bool TRecordSession::Prepare() {
  // Loading the stored settings comes first; otherwise they would replace the options set below.
  FCtl.Initialise(!FOptions.NoSettings);
  // No window: the status line and the bus show the recording four times a
  // second at most, and the tracks come out the same.
  FCtl.SetWatched(false);
  if (!FOptions.OutDir.empty()) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::u8path(FOptions.OutDir), ec);
    // If the absolute path cannot be formed, the folder is passed on as it was typed.
    FCtl.SetOutputFolder(ec ? FOptions.OutDir : p.lexically_normal().string());
  }
  recorder::TRecorderOptionsModel& o = FCtl.Options;
  if (FOptions.Channels) {
    o.Mode = *FOptions.Channels == 1 ? "Mono" : "Stereo";
  }
  if (FOptions.Bits) {
    o.Bits = std::to_string(*FOptions.Bits);
  }
  if (FOptions.Rate) {
    // The options keep the rate as the dialog shows it: "44,100".
    const int r = *FOptions.Rate;
    // The remainder is padded to three digits: 22050 gives "22", "0" and "50", so "22,050", and
    // 8000 gives "8,000".
    o.SampleRateText = std::to_string(r / 1000) + "," + std::string(r % 1000 < 100 ? "0" : "") +
                       std::string(r % 1000 < 10 ? "0" : "") + std::to_string(r % 1000);
  }
  FCtl.UpdateWaveFormat();
  if (FOptions.AutoTrack) {
    FCtl.SetAutoTrack(true);
  }
  // Auto Start and Auto Track switch each other off, so with both options set this later call
  // wins.
  if (FOptions.AutoStart) {
    FCtl.SetAutoStart(true);
  }
  if (!ApplySliders() || !ApplyDevice()) {
    return false;
  }
  if (!FOptions.NamesFile.empty()) {
    std::ifstream in(fs::u8path(FOptions.NamesFile));
    if (!in) {
      return Fail(kExitUsage, "cannot read the name list \"" + FOptions.NamesFile + "\"");
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
      // Files with CR LF line ends would otherwise leave a CR in each name. Blank lines stay in
      // the list as empty names.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      names.push_back(line);
    }
    FCtl.TrackNames.Use = recorder::TTrackNamesModel::TUse::List;
    FCtl.TrackNames.TrackNames = names;
  }
  // Arming comes last, so the Timer judges the schedule with the folder, format and sliders
  // already set.
  return ApplySchedule();
}

bool TRecordSession::ApplySliders() {
  recorder::TRecorderOptionsModel& o = FCtl.Options;
  // A value beyond the options' limits widens them for this run (they are
  // never stored from here), so the slider takes exactly what was asked.
  if (FOptions.NoiseGate) {
    o.MinNoiseGate = std::min(o.MinNoiseGate, *FOptions.NoiseGate);
    o.MaxNoiseGate = std::max(o.MaxNoiseGate, *FOptions.NoiseGate);
  }
  int gate = 0;
  if (FOptions.TimeGate) {
    // From here on the time gate is a slider position, not milliseconds. The check below compares
    // positions too, so a time between two steps is not refused.
    gate = std::clamp(recorder::TimeGateMsToPosition(*FOptions.TimeGate), 1,
                      recorder::kMaxTimeGatePositions);
    o.SetMinTimeGateMS(std::min(o.MinTimeGateMS(), gate));
    o.SetMaxTimeGateMS(std::max(o.MaxTimeGateMS(), gate));
  }
  if (FOptions.MinTrack) {
    o.MinSec = std::min(o.MinSec, *FOptions.MinTrack);
    o.MaxSec = std::max(o.MaxSec, *FOptions.MinTrack);
  }
  if (FOptions.AllowMax) {
    o.MinMin = std::min(o.MinMin, *FOptions.AllowMax);
    o.MaxMin = std::max(o.MaxMin, *FOptions.AllowMax);
  }
  // The widened limits must reach the sliders before the setters run, because those clamp to the
  // slider's range. Volume is not widened, so a value beyond its range fails the check below.
  FCtl.ApplyOptionLimits();
  struct TCheck {
    const char* Name;
    std::optional<int> Want;
    const recorder::TSlider& Slider;
  };
  if (FOptions.NoiseGate) {
    FCtl.SetNoiseGate(*FOptions.NoiseGate);
  }
  if (FOptions.TimeGate) {
    FCtl.SetWhideGate(gate);
  }
  // The shortest track is set before the longest, because SetMaxMin corrects its value against
  // MinSec. With a shortest track of 600 s, --allow-max 5 ends at 11 or more and is refused below.
  if (FOptions.MinTrack) {
    FCtl.SetMinSec(*FOptions.MinTrack);
  }
  if (FOptions.AllowMax) {
    FCtl.SetAllowMaxRec(true);
    FCtl.SetMaxMin(*FOptions.AllowMax);
  }
  if (FOptions.Volume) {
    FCtl.SetVolume(*FOptions.Volume);
  }
  const TCheck checks[] = {
      {"--noise-gate", FOptions.NoiseGate, FCtl.NoiseGate},
      {"--time-gate", FOptions.TimeGate ? std::optional<int>(gate) : std::nullopt, FCtl.WhideGate},
      {"--min-track", FOptions.MinTrack, FCtl.MinSec},
      {"--allow-max", FOptions.AllowMax, FCtl.MaxMin},
      {"--volume", FOptions.Volume, FCtl.Volume},
  };
  for (const TCheck& c : checks) {
    // The recorder keeps its sliders' own rules (the longest track stays
    // longer than the shortest): say so rather than record with another value.
    if (c.Want && c.Slider.Position != *c.Want) {
      return Fail(kExitUsage, std::string(c.Name) + " " + std::to_string(*c.Want) +
                                  " is outside what the recorder takes here (" +
                                  std::to_string(c.Slider.Min) + " to " +
                                  std::to_string(c.Slider.Max) + ")");
    }
  }
  return true;
}

bool TRecordSession::ApplyDevice() {
  int64_t id = FCtl.WaveRecorder.GetDeviceID();
  const bool stored = !FOptions.NoSettings &&
                      platform::Registry::CurrentUser().ValueExists(recorder::kMainKey, "Input");
  if (!FOptions.Device) {
    // Without a device option or a stored "Input" value the id is -1, whatever the recorder held
    // before.
    id = stored ? id : -1;
  } else {
    // Only a device asked for by number or name needs the list (reading it
    // opens every PCM the system defines).
    const std::vector<recorder::TDeviceChoice> list = Devices();
    const std::string& d = *FOptions.Device;
    int64_t n = 0;
    const char* end = d.data() + d.size();
    auto [p, ec] = std::from_chars(d.data(), end, n);
    bool found = false;
    // The text counts as a number only when all of it was read, so "2" is an id while "2 in" is
    // looked up as a name. A list of 4 entries accepts -1 to 2.
    if (ec == std::errc() && p == end) {
      found = n >= -1 && n < static_cast<int64_t>(list.size()) - 1;
      id = n;
    } else {
      for (const recorder::TDeviceChoice& c : list) {
        // Case is ignored, and the first of several devices with the same name is taken.
        if (formats::TStringFunc::UpperCase(c.Name) == formats::TStringFunc::UpperCase(d)) {
          found = true;
          id = c.Id;
          break;
        }
      }
    }
    if (!found) {
      return Fail(kExitFailed, "no input device \"" + d + "\" (brimla-record --list-devices " +
                                   "shows the devices)");
    }
  }
  // Both objects get the same id, and only once the device was found; a failed lookup changes
  // neither.
  FCtl.WaveIn.SetDeviceID(static_cast<int32_t>(id));
  FCtl.WaveRecorder.SetDeviceID(static_cast<int32_t>(id));
  return true;
}

bool TRecordSession::ApplySchedule() {
  if (!FOptions.Duration && !FOptions.Until) {
    return true;
  }
  const double now = FTimer.Now();
  double stop = 0;
  if (FOptions.Duration) {
    // Times are in days, with the date in the whole part: 5400 s add 0.0625. Duration takes
    // precedence over Until.
    stop = now + static_cast<double>(*FOptions.Duration) / 86400.0;
  } else {
    stop = std::floor(now) + *FOptions.Until / 1440.0;
    // At 22:30 an Until of 360 (06:00) gives 0.25 against 0.9375, so the stop moves to the next
    // day. A time equal to now moves too.
    if (stop <= now) {
      stop += 1; // that time tomorrow
    }
  }
  FTimer.SetStart(std::floor(now), now - std::floor(now));
  FTimer.SetStop(std::floor(stop), stop - std::floor(stop));
  // The Timer refuses a schedule the disk cannot hold; its message is the reason.
  if (!FTimer.SetTimerOn(true)) {
    // A refusal shown in a message box has already set FExit through the hook, so the general text
    // is only for a silent one.
    if (FExit == kExitOk) {
      Fail(kExitFailed, "the schedule cannot be armed");
    }
    return false;
  }
  FScheduled = true;
  TRecordEvent e;
  e.Kind = TRecordEvent::TKind::Schedule;
  e.Text = FTimer.ScheduleText();
  Emit(e);
  return true;
}

bool TRecordSession::Start() {
  FCtl.DiskTick();
  if (FScheduled) {
    FTimer.pbRecordClick();
  } else {
    FCtl.sbRecordClick();
  }
  FStarted = true;
  if (!FCtl.FRecording) {
    if (FExit == kExitOk) {
      Fail(kExitFailed, "the recording did not start");
    }
    return false;
  }
  if (FOptions.Duration) {
    // The duration counts from the moment the device runs, not from when
    // the schedule was checked.
    const double stop = FTimer.Now() + static_cast<double>(*FOptions.Duration) / 86400.0;
    // Armed at 12:00:00 and running at 12:00:02, a 60 s recording stops at 12:01:02. An Until time
    // is left alone because it names a clock time.
    FTimer.SetStop(std::floor(stop), stop - std::floor(stop));
  }
  return true;
}

void TRecordSession::Split() {
  // The same click starts a recording when none is running, so a split request after the stop must
  // not reach it.
  if (FCtl.FRecording) {
    FCtl.sbRecordClick();
  }
}

void TRecordSession::Stop() {
  // Stopping goes through the same object that Start used, so the Timer learns of the end of its
  // own schedule.
  if (FScheduled) {
    FTimer.pbStopClick();
  } else {
    FCtl.sbStopClick();
  }
}

void TRecordSession::Tick(std::chrono::steady_clock::time_point Now) {
  FCtl.StatusTick(Now);
  if (FScheduled && FTimer.TimerOn) {
    FTimer.TimerTimer();
  }
}

bool TRecordSession::Finished() const {
  // FStarted keeps this false before Start. FRecording can clear while the recorder is still
  // closing, so the caller must keep looping until the state is wisClose.
  return FStarted && !FCtl.FRecording && FCtl.WaveRecorder.State() == audio::wisClose;
}

} // namespace brimla::record
