/*
 * Builds the recorder window's controller and takes it from start to close. The constructor
 * connects the live input, the recorder and the player to their handlers. FormCreate then runs
 * Initialise, which picks a start folder and loads the stored settings, and only afterwards opens
 * the live input that feeds the meters. Loaded or accepted options pass through ApplyOptionLimits,
 * which refits the slider ranges and the output folder, and SaveSettings writes the state back as
 * one batch. The live input's buffer handler runs on its own thread and meets the main thread
 * through the level feed, the noise-floor meter, an atomic time gate and FLiveFormat.
 */
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderUtil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "audio/MMWaveIO.h"
#include "formats/FileInfo.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"

namespace brimla::recorder {

namespace fs = std::filesystem;
using audio::ChainHeader;
using platform::Registry;
using platform::ShowMessageBox;
using platform::TMsgButtons;
using platform::TMsgDlgType;

namespace {

Registry& Reg() {
  return Registry::CurrentUser();
}

// Splits at LF, drops one CR before it and skips empty lines, so "a\r\n\r\nb\r\n" gives "a" and
// "b". It reads back what JoinLines writes, except that empty entries are lost.
std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find('\n', start);
    std::string line = Text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      out.push_back(line);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return out;
}

// The separator goes before each line but the first, so an empty list gives an empty string, which
// SplitLines turns back into an empty list.
std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string s;
  for (size_t i = 0; i < Lines.size(); ++i) {
    s += (i ? "\r\n" : "") + Lines[i];
  }
  return s;
}

// The first line xdg-user-dir prints for MUSIC; empty when it cannot be run.
std::string XdgMusicFolder() {
  platform::TSpawnOptions options;
  options.Output = platform::TChildStream::Pipe;
  options.Errors = platform::TChildStream::Null;
  options.SearchPath = true;
  const platform::TSpawned child = platform::SpawnProcess({"xdg-user-dir", "MUSIC"}, options);
  if (child.Error != 0) {
    return {};
  }
  std::string out;
  // The pipe is read to its end even when the text is long enough, so that the child is not
  // blocked on a full pipe while it is waited for below. The size is tested before a piece is
  // added, so the text can pass 4096 bytes by part of one piece.
  platform::ReadUntilClosed(child.Output, [&out](std::string_view Piece) {
    if (out.size() < 4096) {
      out.append(Piece);
    }
  });
  close(child.Output);
  // What a failed run printed is not taken as a folder. The empty result then fails
  // FolderWritable, and ChooseStartFolder goes on to the home folder.
  if (platform::WaitProcess(child.Pid) != 0) {
    out.clear();
  }
  size_t nl = out.find('\n');
  if (nl != std::string::npos) {
    out.resize(nl);
  }
  return out;
}

} // namespace

// Fmt must hold exactly one conversion for a long long, such as "%.2lld". A result longer than 63
// characters is cut, not overrun.
std::string FormatNumber(const char* Fmt, long long V) {
  char b[64];
  std::snprintf(b, sizeof b, Fmt, V);
  return b;
}

// Whether a file can be made in Folder: tried, since permission bits do not
// tell (a read-only volume, /proc, a user who may do anything).
bool FolderWritable(const std::string& Folder) {
  if (Folder.empty() || !platform::FolderExists(Folder)) {
    return false;
  }
  std::string probe = Folder + "/.brimla-probe-XXXXXX";
  // mkstemp replaces the X's in probe itself, so the unlink below removes exactly the file made
  // here, and an existing file is never opened.
  int fd = mkstemp(probe.data());
  if (fd < 0) {
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

// --- Free helpers ---------------------------------------------------------------------------

std::string FirstRunText() {
  return "The program was installed with default options, please\r\n"
         "take the time to enter output folder, file format and\r\n"
         "the devices you want to use. For information how to\r\n"
         "set the options just press the Help button in each form.\r\n"
         "If you skip this procedure the default options will be used.";
}

std::string WaveFormatText(int SampleRate, bool Bits16, bool Stereo) {
  return std::to_string(SampleRate) + " Hz" + (Bits16 ? "; 16 Bits" : "; 8 Bits") +
         (Stereo ? "; Stereo" : "; Mono");
}

// P is in milliseconds and the last field is hundredths, cut and not rounded: 3723456 gives
// "1:02:03:45". The hours are taken within one day, so 86400000 reads "0:00:00:00" again.
std::string TimeText(int64_t P) {
  const int64_t hours = (P % 86400000) / 3600000;
  const int64_t minutes = (P % 3600000) / 60000;
  const int64_t seconds = (P % 60000) / 1000;
  const int64_t ms = P % 1000;
  char b[64];
  std::snprintf(b, sizeof b, "%1.1lld:%2.2lld:%2.2lld:%2.2lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds),
                static_cast<long long>(ms / 10));
  return b;
}

int64_t SizeKb(int64_t P, int32_t BytesPerSecond) {
  const int64_t hours = (P % 86400000) / 3600000;
  const int64_t minutes = (P % 3600000) / 60000;
  const int64_t seconds = (P % 60000) / 1000;
  const int64_t ms = P % 1000;
  const double secs =
      static_cast<double>(hours * 3600 + minutes * 60 + seconds) + static_cast<double>(ms) / 1000.0;
  // The bytes are rounded to a whole number, but the division into kB cuts: 1500 ms at 176400
  // bytes per second are 264600 bytes, shown as 258.
  const auto bytes = static_cast<int64_t>(std::nearbyint(BytesPerSecond * secs));
  return bytes / 1024;
}

std::string SizeText(int64_t P, int32_t BytesPerSecond) {
  return std::to_string(SizeKb(P, BytesPerSecond));
}

std::string SanitizeTrackName(const std::string& Name) {
  std::string s = Name;
  for (char& c : s) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass the test for
    // being below 0x20. The cast keeps such letters in the name.
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) {
      c = '_';
    }
  }
  // "." and ".." would name a folder.
  if (s == "." || s == "..") {
    s = "_";
  }
  return s;
}

std::string ChooseStartFolder(const std::string& Cwd) {
  if (FolderWritable(Cwd)) {
    return Cwd;
  }
  // The helper process is started only when the working folder cannot be written, so a normal
  // start does not wait for it.
  std::string music = XdgMusicFolder();
  if (FolderWritable(music)) {
    return music;
  }
  const char* home = std::getenv("HOME");
  if (home && FolderWritable(home)) {
    return home;
  }
  // With no writable folder found, the working folder is returned all the same; a caller must not
  // take the result as proof that files can be made there.
  return Cwd;
}

// --- Construction ------------------------------------------------------------------------------

TFormAudioRecorderMain::TFormAudioRecorderMain(TRecorderDrivers Drivers)
    : Options(20, 200, 2, 20, 1, 180, ""),
      WaveIn(Drivers.WaveIn ? *Drivers.WaveIn : platform::AlsaWaveInDriver(), "WaveIn"),
      WavePlayer(Drivers.WaveOut ? *Drivers.WaveOut : platform::AlsaWaveOutDriver(), "WavePlayer"),
      WaveOut(Drivers.WaveOut ? *Drivers.WaveOut : platform::AlsaWaveOutDriver(), "WaveOut") {
  // SetOutputFolder uses this object without a null check, so it has to exist before Initialise
  // runs.
  FAudioSource = std::make_unique<formats::TM3UData>();

  // The live input: levels for the meters, computed on its own thread.
  WaveIn.SetCallBackMode(audio::TMMCBMode::cmThread);
  // These are only first values: StartLiveInput sets mode, bits and rate from Options whenever it
  // opens the closed device.
  WaveIn.SetMode(audio::TMMMode::mStereo);
  WaveIn.SetBitLength(audio::TMMBits::b16Bit);
  WaveIn.SetSampleRate(44100);
  // Buffers as long as the recorder's: the meters show 20 frames a second,
  // and smaller buffers would only wake the handler thread more often.
  WaveIn.SetBufferSize(kRecBufferSize);
  // The system's default device until the user chooses one: it reaches the
  // desktop's sound server where one runs.
  WaveIn.SetDeviceID(kDefaultDevice);
  // The live device failed under the meters (unplugged, the sound server
  // went away): say so and try again while idle.
  WaveIn.OnError = [this](audio::TMMDSPComponent*) {
    // A failed start is told by StartLiveInput itself.
    if (!FStartingLive && platform::MainThread::IsMainThread()) {
      // StartLiveInput reports its own failure from its catch block. Reporting it here as well
      // would double the wait twice for one failure, from 0 to 500 and on to 1000 ms, and ask for
      // two retries. The thread test is there because LiveInputFailed changes window state and
      // calls OnChanged.
      LiveInputFailed(WaveIn.ErrorText());
    }
  };
  // This runs on the input's handler thread, so it must not touch window state or call Changed.
  // Results leave through Levels and NoiseFloor, and the main thread picks them up from there.
  WaveIn.OnBufferReady = [this](audio::TMMDSPComponent*, ChainHeader* H) {
    // FLiveFormat changes only while the device is closed.
    const TBufferLevels lv =
        MeasureLevels(reinterpret_cast<const uint8_t*>(H->lpData), H->dwBytesRecorded, FLiveFormat);
    Levels.Publish(lv);
    // The gate as it would judge this input, for the meters' gate line.
    const int n = FLiveGateN.load(std::memory_order_relaxed);
    double l = 0, r = 0;
    // The history takes in this buffer before it is summed, so the gate line already includes the
    // newest levels. The same n serves both calls and the published value, even if the main thread
    // changes FLiveGateN in between.
    FLiveHistory.Advance(lv.Left, lv.Right, n);
    FLiveHistory.Sums(n, l, r);
    Levels.PublishGate(l, r, n);
    // The noise-floor meter counts frames, not bytes: a full buffer of 8096 bytes in 16-bit
    // stereo, 4 bytes a frame, adds 2024.
    NoiseFloor.Add(lv.Left, lv.Right, H->dwBytesRecorded / FLiveFormat.FrameBytes());
  };

  // The recorder has an input of its own beside the live one, so a supplied driver has to be set
  // on both, or recording would still go to the other driver.
  if (Drivers.WaveIn) {
    WaveRecorder.WaveIn().SetDriver(*Drivers.WaveIn);
  }
  WaveRecorder.SetBufferSize(kRecBufferSize);
  WaveRecorder.SetNumBuffers(kRecNumBuffers);
  WaveRecorder.SetDeviceID(kDefaultDevice);
  WaveRecorder.SetTimeFormat(audio::TMMTimeFormats::tfMillisecond);
  WaveRecorder.SetCallBackMode(audio::TMMCBMode::cmWindow);
  WaveRecorder.SetMaxRecordTime(-1);
  WaveRecorder.SetPCMFormat(audio::TMMMode::mStereo, audio::TMMBits::b16Bit, 44100);
  WaveRecorder.SetOverwriteExisting(true);
  WaveRecorder.Wave().SetFileMustExist(false);
  WaveRecorder.OnData = [this](audio::TMMDSPComponent*, ChainHeader* H) { RecBufferFilled(H); };
  WaveRecorder.OnStop = [this](audio::TMMDSPComponent*) { WaveRecorderStop(); };
  // A failed write or finalisation. When the recording ends of it, the stop
  // event tells the user; when it goes on into the next file, a message
  // shown after the event (never a modal box inside the data event) does.
  WaveRecorder.OnError = [this](audio::TMMDSPComponent*) {
    FRecorderFailed = true;
    FFailText = WaveRecorder.ErrorText();
    if (WaveRecorder.State() & audio::wisRecord) {
      platform::HandleApplicationException(FFailText);
    }
  };
  WaveRecorder.OnFileChanged = [this](audio::TMMDSPComponent*) { WaveRecorderFileChanged(); };

  WavePlayer.SetBufferSize(2048);
  WavePlayer.SetNumBuffers(10);
  WavePlayer.SetDeviceID(kDefaultDevice);
  WavePlayer.SetTimeFormat(audio::TMMTimeFormats::tfMillisecond);
  WavePlayer.SetCallBackMode(audio::TMMCBMode::cmWindow);
  WavePlayer.SetLooping(false);
  WavePlayer.OnStop = [this](audio::TMMDSPComponent*) { WavePlayerStop(); };
  // A playback failure that reaches no caller (a buffer handler's) is shown here.
  WavePlayer.WaveOut().OnError = [](audio::TMMDSPComponent* Sender) {
    auto* out = static_cast<audio::TMMWaveOut*>(Sender);
    if (!out->ErrorRaised()) {
      platform::HandleApplicationException(out->ErrorText());
    }
  };
}

TFormAudioRecorderMain::~TFormAudioRecorderMain() {
  // The handlers are taken off before the stops below, which could otherwise run WaveRecorderStop
  // or WavePlayerStop on an object that is being destroyed.
  WaveRecorder.OnData = nullptr;
  WaveRecorder.OnStop = nullptr;
  WavePlayer.OnStop = nullptr;
  // An exception leaving a destructor ends the program through std::terminate, so whatever the
  // devices throw while closing stays in here.
  try {
    if (WaveRecorder.State() != audio::wisClose) {
      WaveRecorder.Stop();
    }
    // Closed first: its handler thread may be running the buffer handler,
    // which must not change under it.
    WaveIn.CloseDevice();
    WaveIn.OnBufferReady = nullptr;
    if (WavePlayer.State() & audio::wosPlay) {
      WavePlayer.Stop();
    }
  } catch (...) {
    // The program ends: nothing left to report to.
  }
}

void TFormAudioRecorderMain::Changed() {
  // Calling an empty std::function throws, and a program without a window leaves these callbacks
  // unset.
  if (OnChanged) {
    OnChanged();
  }
}

void TFormAudioRecorderMain::RowsChanged() {
  if (OnRowsChanged) {
    OnRowsChanged();
  }
}

void TFormAudioRecorderMain::SetTimerEnabled(bool On) {
  // Only a real change is passed on, so callers may ask for the same state repeatedly without the
  // window restarting its timer.
  if (On == FTimerEnabled) {
    return;
  }
  FTimerEnabled = On;
  if (OnTimerEnabledChanged) {
    OnTimerEnabledChanged(On);
  }
}

void TFormAudioRecorderMain::SetRecordingView(bool Recording) {
  RecordingView = Recording;
  ledRecordOnVisible = Recording;
  Changed();
}

// --- Start and close
// ------------------------------------------------------------------------------

void TFormAudioRecorderMain::FormCreate() {
  Initialise(true);
  // Initialise has to come first: it loads the device number and the options from which the input
  // is opened. A failure here does not stop the start, since StartLiveInput catches it and shows
  // the reason.
  StartLiveInput();
  if (!Reg().ValueExists(kMainKey, "Installed")) {
    FirstRunPrompt();
  }
  Changed();
}

void TFormAudioRecorderMain::Initialise(bool LoadStored) {
  SimplePanel = true;
  FPlaying = false;
  WhideGateChange();
  MinSecChange();
  MaxMinChange();
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  // current_path fails when, for example, the working folder has been deleted; "." is then tried
  // in its place.
  FStartFolder = ChooseStartFolder(ec ? std::string(".") : cwd);
  FSessionPlaylist = FStartFolder + "/" + kSessionPlaylistName;
  // This sets the default before the settings are loaded. A stored folder replaces it there
  // through ApplyOptionLimits, and an empty one leaves it standing.
  SetOutputFolder(FStartFolder);
  if (LoadStored) {
    LoadSettings();
  }
  UpdateWaveFormat();
  Tracks.clear();
  Row = 0;
  SetDefaultRecorderFormat();
  FRecording = false;
  FStopping = false;
  SetRecordingView(false);
  ShowWaveFormat();
  RowsChanged();
}

void TFormAudioRecorderMain::FirstRunPrompt() {
  if (ShowMessageBox(TMsgDlgType::mtInformation, FirstRunText(), TMsgButtons::mbOKNo) ==
      platform::TModalResult::mrOk) {
    miGeneralOptionsClick();
    miInputDeviceClick();
  }
  // Written after either answer, so the question is asked once. FormCreate tests only whether the
  // value exists, not what it holds.
  Reg().WriteBool(kMainKey, "Installed", true);
}

void TFormAudioRecorderMain::FormClose() {
  // The recorder's own state is asked besides the flags, so that a device still recording is
  // stopped even when FRecording is already false. The stop comes before SaveSettings, so what it
  // changes is saved too.
  if (FRecording || (WaveRecorder.State() & audio::wisRecord) || FPlaying) {
    sbStopClick();
  }
  SaveSettings();
}

namespace {

// A stored device number the platform does not list (any more) is the
// system's default device, which is what a new user records from.
int ValidDevice(int Stored, uint32_t NumDevs) {
  // NumDevs is widened so that the comparison stays signed. With 3 devices, -1 to 2 are kept,
  // while 3 or -2 becomes kDefaultDevice.
  return Stored >= -1 && Stored < static_cast<int64_t>(NumDevs) ? Stored : kDefaultDevice;
}

// A colour beyond 24 bits is no colour: the default.
uint32_t ValidColor(int32_t Stored, uint32_t Default) {
  return Stored >= 0 && Stored <= 0xFFFFFF ? static_cast<uint32_t>(Stored) : Default;
}

} // namespace

void TFormAudioRecorderMain::LoadSettings() {
  try {
    Registry& r = Reg();
    Options.LoadFromKey(kMainKey);
    // The slider ranges are fitted to the loaded limits before stored positions are taken over
    // further down. Most reads below pass the current state as their default, so a value missing
    // from the store changes nothing.
    ApplyOptionLimits();
    LoadGatePreset(kMainKey);
    const int input =
        ValidDevice(r.ReadInteger(kMainKey, "Input", kDefaultDevice), WaveIn.NumDevs());
    const int output =
        ValidDevice(r.ReadInteger(kMainKey, "Output", kDefaultDevice), WaveOut.NumDevs());
    // A device number is given only to a component that is not open; a running one keeps its
    // device. WaveOut needs no test, as it only holds the number.
    if (!(WaveIn.State() & audio::wisOpen)) {
      WaveIn.SetDeviceID(input);
    }
    if (WaveRecorder.State() == audio::wisClose) {
      WaveRecorder.SetDeviceID(input);
    }
    WaveOut.SetDeviceID(output);
    if (!(WavePlayer.State() & audio::wosOpen)) {
      WavePlayer.SetDeviceID(output);
    }
    // "AutoTrack" is read further down with the state set here as its default, so "AutoSplit"
    // decides only when "AutoTrack" is not stored. SaveSettings writes the same state to both.
    SetAutoTrack(r.ReadBool(kMainKey, "AutoSplit", cbAutoTrack));
    TViewFont font = GridFont;
    font.Color =
        ValidColor(r.ReadInteger(kMainKey, "GridColor", static_cast<int32_t>(font.Color)), clLime);
    uint32_t back = ValidColor(
        r.ReadInteger(kMainKey, "GridBackGroundColor", static_cast<int32_t>(Colors.Background)),
        clBlack);
    ApplyViewFont(font, back);
    cbAutoTrackNameItems =
        SplitLines(r.ReadString(kMainKey, "AutoTrackName", JoinLines(cbAutoTrackNameItems)));
    // std::unique removes only neighbouring duplicates, so the sort must come first: "b", "a", "b"
    // becomes "a", "b". The list also has to stay sorted for the combo.
    std::sort(cbAutoTrackNameItems.begin(), cbAutoTrackNameItems.end());
    cbAutoTrackNameItems.erase(
        std::unique(cbAutoTrackNameItems.begin(), cbAutoTrackNameItems.end()),
        cbAutoTrackNameItems.end());
    cbAutoTrackNameText = r.ReadString(kMainKey, "AutoTrackNameText", cbAutoTrackNameText);
    Options.SetNamesText(r.ReadString(kMainKey, "AutoTrackNames", Options.NamesText()));
    // A negative stored count is taken as 0.
    FTrackCounter = std::max(0, r.ReadInteger(kMainKey, "TrackCount", FTrackCounter));
    SetAutoTrack(r.ReadBool(kMainKey, "AutoTrack", cbAutoTrack));
    SetAutoStart(r.ReadBool(kMainKey, "AutoStart", cbAutoStart));
    SetVolume(r.ReadInteger(kMainKey, "Volume", Volume.Position));
    SetAllowMute(r.ReadBool(kMainKey, "AllowMute", cbAllowMute));
    SetAllowMaxRec(r.ReadBool(kMainKey, "AllowMaxRec", cbAllowMaxRec));
    miDisableTimeCounters = r.ReadBool(kMainKey, "DisableTimeCounters", miDisableTimeCounters);
    FSessionPlaylist = r.ReadString(kMainKey, "m3uFile", FSessionPlaylist);
    // The default in ReadString covers a missing value; this covers one that is stored but empty.
    if (FSessionPlaylist.empty()) {
      FSessionPlaylist = FStartFolder + "/" + kSessionPlaylistName;
    }
    cbAutoTrackNameChange();
    // Read a second time after cbAutoTrackNameChange, so that the stored options win over anything
    // that handler changes in them. The limits are then applied again, and the Min Track Length
    // position comes last, within its final range.
    Options.LoadFromKey(kMainKey);
    TrackNames.LoadFromKey(kMainKey);
    ApplyOptionLimits();
    // The Min Track Length slider keeps its own position; the main key's
    // MinSec holds the options' minimum.
    if (r.ValueExists(kMainKey, "MinSecPos")) {
      SetMinSec(r.ReadInteger(kMainKey, "MinSecPos", MinSec.Position));
    }
  } catch (const std::exception&) {
    // A value that cannot be taken ends the sequence without a message: the
    // remaining values keep their current state and the program starts.
  }
  Changed();
}

void TFormAudioRecorderMain::SaveSettings() {
  try {
    // One write of the store for the whole sequence, in its order.
    platform::RegistryBatch r;
    Options.SaveTo(r, kMainKey);
    SaveGatePreset(r, kMainKey);
    r.WriteInteger(kMainKey, "Input", WaveIn.GetDeviceID());
    r.WriteInteger(kMainKey, "Output", WaveOut.GetDeviceID());
    r.WriteBool(kMainKey, "AutoSplit", cbAutoTrack);
    r.WriteInteger(kMainKey, "GridColor", static_cast<int32_t>(Colors.FontColor));
    r.WriteInteger(kMainKey, "GridBackGroundColor", static_cast<int32_t>(Colors.Background));
    r.WriteString(kMainKey, "AutoTrackName", JoinLines(cbAutoTrackNameItems));
    r.WriteString(kMainKey, "AutoTrackNameText", cbAutoTrackNameText);
    r.WriteString(kMainKey, "AutoTrackNames", Options.NamesText());
    r.WriteInteger(kMainKey, "TrackCount", FTrackCounter);
    r.WriteBool(kMainKey, "AutoTrack", cbAutoTrack);
    r.WriteBool(kMainKey, "AllowMute", cbAllowMute);
    r.WriteBool(kMainKey, "AllowMaxRec", cbAllowMaxRec);
    r.WriteBool(kMainKey, "AutoStart", cbAutoStart);
    r.WriteInteger(kMainKey, "Volume", Volume.Position);
    r.WriteBool(kMainKey, "DisableTimeCounters", miDisableTimeCounters);
    r.WriteString(kMainKey, "m3uFile", FSessionPlaylist);
    r.WriteInteger(kMainKey, "MinSecPos", MinSec.Position);
    Options.SaveTo(r, kMainKey);
    TrackNames.SaveTo(r, kMainKey);
    AudioFileInfo.SaveTo(r, kMainKey);
    // The values are only collected until here, so an exception on the way leaves the earlier
    // settings in the store whole.
    Reg().Write(r);
  } catch (const std::exception&) {
    // Saving at close: nothing to tell the user that they could act on.
  }
}

// --- Status bar, grid, view
// -----------------------------------------------------------------------

std::string TFormAudioRecorderMain::GetOutputFolder() {
  // This getter changes state: reading the folder also clears SimplePanel, and so does
  // SplitLogPath, which calls it.
  SimplePanel = false;
  return StatusPanel[1];
}

void TFormAudioRecorderMain::SetOutputFolder(const std::string& Folder) {
  // The copy is needed because ApplyOptionLimits passes Options.Directory itself, which is
  // assigned below. Trailing slashes go, since paths are built by adding "/" and a name:
  // "/music//" becomes "/music", while "/" alone stays.
  std::string f = Folder;
  while (f.size() > 1 && f.back() == '/') {
    f.pop_back();
  }
  // The folder is kept in four places, the status bar, the options, the file info and the audio
  // source. Changing it anywhere but here would let them disagree.
  StatusPanel[1] = f;
  Options.Directory = f;
  AudioFileInfo.Path = f;
  FAudioSource->SetPath(f);
  StatusPanel[0] = "Output Folder";
  Changed();
}

std::string TFormAudioRecorderMain::OverrunText() const {
  return FOverruns == 0 ? std::string()
                        : "Overruns: " + std::to_string(FOverruns) + " (audio was lost)";
}

const char* TFormAudioRecorderMain::HeaderText(int Col) {
  static const char* const kHeader[4] = {"Nb", "Track Name", "Time", "Size (kB)"};
  return Col >= 0 && Col < 4 ? kHeader[Col] : "";
}

std::string TFormAudioRecorderMain::Cell(int Col, int GridRow) const {
  if (GridRow == 0) {
    return HeaderText(Col);
  }
  // Grid rows count from 1 below the header, so a GridRow equal to Tracks.size() is the last track
  // and still valid.
  if (GridRow < 0 || GridRow > static_cast<int>(Tracks.size())) {
    return {};
  }
  const TTrackRow& r = Tracks[static_cast<size_t>(GridRow - 1)];
  switch (Col) {
  case 0:
    return r.Nb;
  case 1:
    return r.Name;
  case 2:
    return r.Time;
  case 3:
    return r.Size;
  default:
    return {};
  }
}

void TFormAudioRecorderMain::SetRow(int GridRow) {
  // A selection is ignored while the grid is disabled or when the row does not exist. Row 0, the
  // header, is accepted and means that no track is selected.
  if (!GridEnabled || GridRow < 0 || GridRow >= RowCount()) {
    return;
  }
  Row = GridRow;
  RowsChanged();
}

void TFormAudioRecorderMain::ColumnWidths(int WindowWidth, int Widths[4]) {
  Widths[0] = 25;
  // The name column takes what is left: the other three need 160, and 40 stay free. At the design
  // width of 588 it gets 388; ConstrainSize keeps the width from falling below that.
  Widths[1] = WindowWidth - 200;
  Widths[2] = 75;
  Widths[3] = 60;
}

void TFormAudioRecorderMain::ConstrainSize(int& Width, int& Height) {
  Width = std::max(Width, kDesignWidth);
  Height = std::max(Height, kDesignHeight);
}

void TFormAudioRecorderMain::ApplyViewFont(const TViewFont& Font, uint32_t Background) {
  TViewFont f = Font;
  uint32_t back = Background;
  // Text in the background's own colour could not be read, so such a pair becomes lime on black.
  if (back == f.Color) {
    f.Color = clLime;
    back = clBlack;
  }
  auto odd = [](uint32_t C) { return C == clRed || C == clTeal || C == clMaroon; };
  GridFont = f;
  Colors.FontColor = f.Color;
  Colors.Background = back;
  // The meters do not take over red, teal or maroon: teal text on black keeps its teal in the
  // grid, but the bars are drawn in lime.
  Colors.MeterBar = odd(f.Color) ? clLime : f.Color;
  Colors.MeterBackground = odd(back) ? clBlack : back;
  if (OnFontChanged) {
    OnFontChanged();
  }
  Changed();
}

// --- Format and options
// -----------------------------------------------------------------------------

void TFormAudioRecorderMain::UpdateWaveFormat() {
  int bpf = 1;
  if (Options.Bits16()) {
    bpf *= 2;
  }
  if (Options.Stereo()) {
    bpf *= 2;
  }
  // bpf is the bytes of one frame, doubled for 16 bits and again for stereo: 44100 Hz with both
  // gives 176400 bytes per second.
  FBytesPerSecond = Options.SampleRate() * bpf;
  SetRecorderFormat(Options.Stereo() ? audio::TMMMode::mStereo : audio::TMMMode::mMono,
                    Options.Bits16() ? audio::TMMBits::b16Bit : audio::TMMBits::b8Bit,
                    Options.SampleRate());
  StatusPanel[2] = Options.FormatText();
  Changed();
}

// Refreshes the text only. UpdateWaveFormat is the one that also sets FBytesPerSecond and the
// recorder's format.
void TFormAudioRecorderMain::ShowWaveFormat() {
  StatusPanel[2] = Options.FormatText();
  Changed();
}

void TFormAudioRecorderMain::SetDefaultRecorderFormat() {
  SetRecorderFormat(audio::TMMMode::mStereo, audio::TMMBits::b16Bit, 44100);
}

void TFormAudioRecorderMain::SetRecorderFormat(audio::TMMMode Mode, audio::TMMBits Bits, int Rate) {
  try {
    if (WaveRecorder.State() == audio::wisClose) {
      WaveRecorder.SetPCMFormat(Mode, Bits, Rate);
    }
  } catch (const std::exception&) {
    // The recorder keeps its format; Record reports what the device refuses.
  }
}

void TFormAudioRecorderMain::ApplyOptionLimits() {
  Options.Clamp();
  auto range = [this](TSlider& S, int Min, int Max) {
    S.Min = Min;
    // A maximum below the minimum is raised to it, so limits of 150 and 100 give a slider fixed at
    // 150. Setting the slider to its own position then takes it through SetSlider under the new
    // range.
    S.Max = std::max(Min, Max);
    SetSlider(S, S.Position);
  };
  // The ranges come from Options, not from the sliders. ApplyGates relies on this: it widens the
  // limits in Options, calls this method and only then sets its positions.
  range(NoiseGate, Options.MinNoiseGate, Options.MaxNoiseGate);
  range(WhideGate, Options.MinTimeGateMS(), Options.MaxTimeGateMS());
  range(MinSec, Options.MinSec, Options.MaxSec);
  range(MaxMin, Options.MinMin, Options.MaxMin);
  WhideGateChange();
  MinSecChange();
  MaxMinChange();
  if (!Options.Directory.empty()) {
    SetOutputFolder(Options.Directory);
  }
  ShowWaveFormat();
}

void TFormAudioRecorderMain::miGeneralOptionsClick() {
  try {
    // An unset callback counts as Cancel. An exception from the dialog or from taking over its
    // options ends in the message box below.
    if (OnShowGeneralOptions && OnShowGeneralOptions()) {
      GeneralOptionsAccepted();
    }
  } catch (const std::exception& e) {
    ShowMessageBox(TMsgDlgType::mtError, e.what());
  }
}

void TFormAudioRecorderMain::GeneralOptionsAccepted() {
  ApplyOptionLimits();
  MinSecChange();
  MaxMinChange();
  SaveSettings();
  SetOutputFolder(Options.Directory);
  // The meters listen in the recording's format (see StartLiveInput).
  const TSampleFormat wanted{Options.Bits16(), Options.Stereo()};
  const audio::WAVEFORMATEX* live = WaveIn.GetWaveFormat();
  // The input is restarted only when the format differs, so the meters run on after other changes.
  // TSampleFormat holds just bits and channels, so a change from 44100 to 48000 Hz alone is found
  // by the rate the open device reports; without a reported format the rate is not compared.
  if (!FRecording && (WaveIn.State() & audio::wisOpen) &&
      (wanted.Bits16 != FLiveFormat.Bits16 || wanted.Stereo != FLiveFormat.Stereo ||
       (live && static_cast<int>(live->nSamplesPerSec) != Options.SampleRate()))) {
    try {
      // StartLiveInput takes over a new format only when the device is closed; left open, it would
      // go on in the old one.
      WaveIn.CloseDevice();
    } catch (const std::exception&) {
      // Opened again below, which reports what fails.
    }
    StartLiveInput();
  }
}

} // namespace brimla::recorder
