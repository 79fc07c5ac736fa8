// The recording side of the recorder's main window: track rows and names,
// starting and stopping, the per-buffer split logic and the display timer.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "audio/MMWave.h"
#include "audio/MMWaveIO.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/SystemServices.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/RecorderUtil.h"

namespace brimla::recorder {

namespace {

// The split log tells the rule in detail; scripts watching the recorder get
// the broader kind.
TTrackRule TrackRuleOf(TSplitRule Rule) {
  switch (Rule) {
  case TSplitRule::Silence:
  case TSplitRule::EqualSizes:
    return TTrackRule::Silence;
  case TSplitRule::SoundAfterSkip:
    return TTrackRule::Sound;
  case TSplitRule::MaxLength:
    return TTrackRule::MaxLength;
  case TSplitRule::SizeLimit:
    return TTrackRule::SizeLimit;
  case TSplitRule::RecordSplit:
    return TTrackRule::Record;
  case TSplitRule::Stop:
    return TTrackRule::Stop;
  case TSplitRule::DeviceFailure:
    return TTrackRule::Failure;
  }
  return TTrackRule::Record;
}

} // namespace

using audio::ChainHeader;
using platform::ShowMessageBox;
using platform::TMsgDlgType;

namespace {

// Room kept in a file for its header and trailer chunks.
constexpr int64_t kHeaderReserve = 64 * 1024;

} // namespace

// --- Track rows
// ------------------------------------------------------------------------------------------

void TFormAudioRecorderMain::AdvanceTrackRow() {
  // A current row that is the last one, or the header of an empty list, gets a new row after it;
  // otherwise the track goes into the row below, which is overwritten. With three rows and Row 1,
  // the track goes into row 2; with Row 3, row 4 is added.
  if (Row >= RowCount() - 1) {
    const std::string current = Cell(1, Row);
    Tracks.push_back({});
    formats::TM3UData entry(AudioFileInfo.Artist, AudioFileInfo.Album, AudioFileInfo.Path, "",
                            false, std::to_string(AudioFileInfo.Year), "", "", AudioFileInfo.Genre,
                            current, false);
    lbM3U.Add(current, entry);
    Row = RowCount() - 1;
  } else {
    ++Row;
  }
}

bool TFormAudioRecorderMain::PathTaken(const std::string& Path) const {
  for (size_t i = 0; i < Tracks.size(); ++i) {
    if (static_cast<int>(i) + 1 != Row && Tracks[i].FilePath == Path) {
      return true;
    }
  }
  // A file already on disk is an earlier recording (of this session, of one
  // that was killed, or one a Clear left out of the list): never replaced.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::u8path(Path), ec) || ec;
}

std::string TFormAudioRecorderMain::UniquePath(const std::string& Folder,
                                               const std::string& Name) const {
  std::string path = Folder + "/" + Name;
  if (!PathTaken(path)) {
    return path;
  }
  const std::string base = Name.substr(0, Name.size() - 4); // without ".wav"
  const std::string number = FormatNumber("%.3lld", FTrackCounter);
  path = Folder + "/" + base + number + ".wav";
  for (int k = 2; PathTaken(path); ++k) {
    path = Folder + "/" + base + number + "_" + std::to_string(k) + ".wav";
  }
  return path;
}

std::string TFormAudioRecorderMain::PrepareTrack() {
  std::string folder = AudioFileInfo.Path.empty() ? GetOutputFolder() : AudioFileInfo.Path;
  if (!platform::CreateFolders(folder)) {
    throw std::runtime_error("The folder \"" + folder + "\" cannot be created.");
  }
  if (!FolderWritable(folder)) {
    throw std::runtime_error("The folder \"" + folder + "\" cannot be written.");
  }
  AdvanceTrackRow();
  TTrackRow& row = Tracks[static_cast<size_t>(Row - 1)];
  row.Nb = FormatNumber("%.2lld", Row);
  auto withExt = [](std::string Name) {
    if (Name.size() < 4 || Name.compare(Name.size() - 4, 4, ".wav") != 0) {
      Name += ".wav";
    }
    return Name;
  };
  if (TrackNames.NextNameIsNumbered()) {
    // Numbered names move on to the next number whose file does not exist
    // (bounded: a folder of a million tracks falls back to a suffix below).
    for (int tries = 0; tries < 1000000; ++tries) {
      // A numbered name does not use up a listed one, so asking is free.
      const std::string n = withExt(
          SanitizeTrackName(TrackNames.NextTrackName(FormatNumber("%.3lld", FTrackCounter))));
      if (!PathTaken(folder + "/" + n)) {
        break;
      }
      ++FTrackCounter;
    }
  }
  const std::string name =
      withExt(SanitizeTrackName(TrackNames.NextTrackName(FormatNumber("%.3lld", FTrackCounter))));
  row.FilePath = UniquePath(folder, name);
  row.Name = row.FilePath.substr(row.FilePath.rfind('/') + 1);
  row.Time.clear();
  row.Size.clear();
  row.SizeKb = -1;
  RowsChanged();
  return row.FilePath;
}

// --- Recording
// --------------------------------------------------------------------------------------------

int64_t TFormAudioRecorderMain::TrackMs() const {
  return FBytesPerSecond > 0 ? FSplitter.Track().Bytes * 1000 / FBytesPerSecond : 0;
}

void TFormAudioRecorderMain::CaptureFormat() {
  const audio::WAVEFORMATEX* f = WaveRecorder.WaveIn().GetWaveFormat();
  if (f) {
    FFormat.Bits16 = f->wBitsPerSample != 8;
    FFormat.Stereo = f->nChannels == 2;
    if (f->nAvgBytesPerSec > 0) {
      FBytesPerSecond = static_cast<int32_t>(f->nAvgBytesPerSec);
    }
  }
  FSizeLimit = audio::wioFileSizeLimit() - kHeaderReserve;
}

void TFormAudioRecorderMain::PrepareSplitter() {
  const uint32_t slot = static_cast<uint32_t>(std::max(WaveRecorder.GetBufferSize(), 4));
  // Auto Start keeps the time gate's span and the lead-in before it; a pause
  // placed later than where it is found is held up to a minute.
  size_t slots = static_cast<size_t>(WhideGate.Max) + 1 +
                 LeadBuffers(static_cast<int64_t>(Options.LeadInSec) * 1000);
  if (Options.SplitPauses != static_cast<int>(TPausePlacement::WhenFound)) {
    slots = std::max(slots, LeadBuffers(kHeldPauseMs) + 1);
  }
  FSplitter.Prepare(slot, slots);
}

size_t TFormAudioRecorderMain::LeadBuffers(int64_t Ms) const {
  return TTrackSplitter::LeadBuffers(Ms, FBytesPerSecond, WaveRecorder.GetBufferSize());
}

void TFormAudioRecorderMain::OpenSplitLog() {
  FSplitter.NewRecording();
  std::string mode =
      cbAutoStart ? "Auto Start" : (cbAutoTrack ? "Auto Track" : "no automatic split");
  static const char* kPlacement[] = {"when the pause is found", "in the middle of the pause",
                                     "just before the next sound"};
  mode += ", Noise Gate " + std::to_string(NoiseGate.Position) + ", Time Gate " +
          std::to_string(TimeGatePositionToMs(WhideGate.Position)) + " ms, Min Track Length " +
          std::to_string(MinSec.Position) + " s, lead-in " + std::to_string(Options.LeadInSec) +
          " s, split pauses " + kPlacement[std::clamp(Options.SplitPauses, 0, 2)];
  if (Options.SplitPauses != 0) {
    mode += " (" + std::to_string(Options.PauseLeadInMs) + " ms)";
  }
  FSplitLog.Open(SplitLogPath(), "Record into " + RowName() + ": " + mode);
}

void TFormAudioRecorderMain::EndSplitLog(TSplitRule Rule) {
  if (!FSplitLog.IsOpen()) {
    return;
  }
  const bool gated = FSplitter.SumLeft() >= 0;
  LogSplitStats(Rule, gated);
  FSplitLog.Close();
}

void TFormAudioRecorderMain::LogSplitStats(TSplitRule Rule, bool Gated) {
  // A last track with nothing the gate counts as sound: kept, but marked.
  const bool silent = Gated && FSplitter.Track().Started && !FSplitter.Stats().AnySignal &&
                      Row >= 1 && Row <= static_cast<int>(Tracks.size());
  const std::string name = RowName();
  LogSplit(Rule, FSplitter.InputFrames() + FSplitter.BufferFrames(), name, "");
  if (silent) {
    Tracks[static_cast<size_t>(Row - 1)].Silent = true;
    FSplitLog.Note("  " + name + " holds only silence the gate judged silent; it is kept.");
  }
}

bool TFormAudioRecorderMain::WriteHeld(uint8_t* Data, uint32_t Bytes) {
  if (Volume.Position != 100) {
    ScaleVolume(Data, Bytes, FFormat, Volume.Position);
  }
  return WaveRecorder.WriteAhead(Data, Bytes);
}

void TFormAudioRecorderMain::BeginTrackCounters() {
  FSplitter.BeginTrack(!cbAutoStart);
  FStopAsked = false;
}

void TFormAudioRecorderMain::FinishRowTexts() {
  if (miDisableTimeCounters || !FSplitter.Track().Started || Row < 1 ||
      Row > static_cast<int>(Tracks.size())) {
    return;
  }
  const int64_t p = FBytesPerSecond > 0 ? FSplitter.Track().KeptEnd * 1000 / FBytesPerSecond : 0;
  TTrackRow& row = Tracks[static_cast<size_t>(Row - 1)];
  row.Time = TimeText(p);
  row.SizeKb = SizeKb(p, FBytesPerSecond);
  row.Size = std::to_string(row.SizeKb);
  lblTime = row.Time;
  lblSize = row.Size;
  RowsChanged();
}

void TFormAudioRecorderMain::sbRecordClick() {
  if (FPlaying) {
    return;
  }
  if (FRecording && (WaveRecorder.State() & audio::wisRecord)) {
    // Record/Split: the user's action wins over any automatic one.
    FSplitter.Release(*this);
    if (FStopAsked) {
      FEndAfterStop = false;
      FRecordAfterStop = true;
      return;
    }
    ++FTrackCounter;
    FSplitter.LeaveSkip();
    StartTrack();
    return;
  }
  GridEnabled = false;
  // The recorder goes on with the live input's running stream: a sound
  // server takes long to open a new one, and what it hears meanwhile would
  // be lost. Where the driver cannot, the device is opened anew as before.
  WaveIn.KeepStreamOnClose(true);
  try {
    WaveIn.CloseDevice();
  } catch (const std::exception&) {
    // The recorder opens the device next and reports what fails.
  }
  // A buffer handler still running on the live input's thread defers its
  // close, and the recorder opens the same device: wait until it is shut.
  platform::MainThread::WaitUntil([this] { return WaveIn.State() == audio::wisClose; },
                                  std::chrono::seconds(2));
  Levels.Clear();
  ++FTrackCounter;
  StartTrack();
}

void TFormAudioRecorderMain::StartTrack() {
  const bool running = (WaveRecorder.State() & audio::wisRecord) != 0;
  SetTimerEnabled(false);
  const size_t rows = Tracks.size();
  const int row = Row;
  const int32_t counter = FTrackCounter;
  try {
    if (!running) {
      UpdateWaveFormat();
    }
    if (running) {
      FinishRowTexts();
    }
    const std::string ended = running ? RowName() : std::string();
    const std::string path = PrepareTrack();
    FSplitter.LeaveSkip();
    if (running) {
      std::string why;
      SwitchAsked(path, TTrackRule::Record);
      if (!WaveRecorder.SwitchFile(path, !FInData, &why)) {
        SwitchFailed();
        throw std::runtime_error(why);
      }
      LogSplit(TSplitRule::RecordSplit,
               FSplitter.InputFrames() + (FInData ? 0 : FSplitter.BufferFrames()), ended,
               RowName());
      BeginTrackCounters();
    } else {
      FOverruns = 0;
      FOverrunsTold = 0;
      FDiskLowTold = false;
      FStopRule = TTrackRule::Stop;
      FSwitches.clear();
      FRecorderFailed = false;
      FFailText.clear();
      WaveRecorder.Wave().SetFileName(path);
      BeginTrackCounters();
      FRecording = true; // before Start: buffers may arrive while it waits
      PrepareSplitter();
      WaveRecorder.Start();
      CaptureFormat();
      // Now with the buffer size and rate in force (no reallocation when equal).
      PrepareSplitter();
      OpenSplitLog();
      FileBegins(path);
    }
  } catch (const std::exception& e) {
    if (!running) {
      // A track that never started leaves no row behind and no number used.
      if (Tracks.size() > rows) {
        Tracks.resize(rows);
        lbM3U.Delete(lbM3U.Count() - 1);
      }
      Row = row;
      FTrackCounter = counter - 1;
    }
    FailRecording(e.what());
    return;
  }
  GridEnabled = false;
  if ((WaveRecorder.State() & audio::wisRecord) && !miDisableTimeCounters) {
    SetTimerEnabled(true);
  }
  FRecording = true;
  FSplitter.AwaitSound();
  SetRecordingView(true);
  RowsChanged();
}

void TFormAudioRecorderMain::FailRecording(const std::string& Why) {
  FRecording = false;
  FStopRule = TTrackRule::Failure;
  ShowMessageBox(TMsgDlgType::mtError, "The recording could not go on:\n" + Why);
  if (WaveRecorder.State() != audio::wisClose) {
    FEndAfterStop = true;
    AskStop();
  }
  if (WaveRecorder.State() == audio::wisClose) {
    GoIdle();
  }
}

void TFormAudioRecorderMain::AskStop() {
  if (FStopAsked) {
    return; // one stop per track
  }
  FStopAsked = true;
  // The stream goes back to the meters, still running: a stream opened anew
  // would lose the start of the next Record while the server starts it.
  WaveRecorder.WaveIn().KeepStreamOnClose(false);
  try {
    WaveRecorder.Stop();
  } catch (const std::exception&) {
    // The recorder's error event kept the reason (FFailText) for the
    // message the end of the recording shows.
  }
}

void TFormAudioRecorderMain::GoIdle() {
  FSplitLog.Close();
  SetTimerEnabled(false);
  FRecording = false;
  FSplitter.End();
  FEndAfterStop = false;
  GridEnabled = true;
  lblMuteVisible = false;
  SetRecordingView(false);
  if (WaveRecorder.State() == audio::wisClose) {
    StartLiveInput();
  }
  RowsChanged();
}

std::string TFormAudioRecorderMain::RowName() const {
  return Row >= 1 && Row <= static_cast<int>(Tracks.size())
             ? Tracks[static_cast<size_t>(Row - 1)].Name
             : std::string();
}

void TFormAudioRecorderMain::LogSplit(TSplitRule Rule, int64_t Frame, const std::string& Ended,
                                      const std::string& Began) {
  const int rate = FBytesPerSecond / static_cast<int32_t>(FFormat.FrameBytes());
  FSplitLog.Write(Frame, rate, Ended, Began, Rule, FSplitter.SumLeft(), FSplitter.SumRight(),
                  NoiseGate.Position, FSplitter.Stats());
  FSplitter.Stats().Reset();
}

bool TFormAudioRecorderMain::SplitTrack(bool CurrentToNew, TSplitRule Rule, int64_t BackFrames) {
  ++FTrackCounter;
  FSplitter.LeaveSkip();
  std::string path;
  const std::string ended = RowName();
  const int64_t frame =
      FSplitter.InputFrames() + (CurrentToNew ? 0 : FSplitter.BufferFrames()) - BackFrames;
  try {
    FinishRowTexts();
    path = PrepareTrack();
  } catch (const std::exception& e) {
    FailRecording(e.what());
    return false;
  }
  std::string why;
  SwitchAsked(path, TrackRuleOf(Rule));
  if (!WaveRecorder.SwitchFile(path, CurrentToNew, &why)) {
    SwitchFailed();
    FailRecording(why);
    return false;
  }
  LogSplit(Rule, frame, ended, RowName());
  FSplitter.TrackBegins(!cbAutoStart);
  FStopAsked = false;
  // As at the start of every track: the new row shows its time and size.
  SetTimerEnabled(!miDisableTimeCounters);
  return true;
}

void TFormAudioRecorderMain::ShowTime(bool On) {
  if (!On) {
    SetTimerEnabled(false);
  } else if (!miDisableTimeCounters) {
    SetTimerEnabled(true);
  }
}

void TFormAudioRecorderMain::GateSums(double Left, double Right, int N) {
  Levels.PublishGate(Left, Right, N);
}

void TFormAudioRecorderMain::ShowMute(bool Shown) {
  lblMuteVisible = Shown;
}

bool TFormAudioRecorderMain::SameSizeAsBefore() {
  if (Row <= 1) {
    return false;
  }
  const int64_t a = Tracks[static_cast<size_t>(Row - 1)].SizeKb;
  const int64_t b = Tracks[static_cast<size_t>(Row - 2)].SizeKb;
  // A row that shows no size yet: the recording goes on.
  return a >= 0 && b >= 0 && a / 10 == b / 10;
}

void TFormAudioRecorderMain::EndRecording() {
  LogSplit(TSplitRule::EqualSizes, FSplitter.InputFrames() + FSplitter.BufferFrames(), RowName(),
           "");
  FEndAfterStop = true;
  FStopRule = TTrackRule::Silence;
  AskStop();
  SetRecordingView(false);
  GridEnabled = true;
}

TSplitSettings TFormAudioRecorderMain::SplitSettings() const {
  TSplitSettings s;
  s.AutoStart = cbAutoStart;
  s.AutoTrack = cbAutoTrack;
  s.AllowMute = cbAllowMute;
  s.AllowMuteEnabled = cbAllowMuteEnabled;
  s.AllowMax = cbAllowMaxRec;
  s.NoiseGate = NoiseGate.Position;
  s.TimeGate = WhideGate.Position;
  s.MinSec = MinSec.Position;
  s.MaxMin = MaxMin.Position;
  s.Placement = static_cast<TPausePlacement>(Options.SplitPauses);
  s.LeadInMs = static_cast<int64_t>(Options.LeadInSec) * 1000;
  s.PauseLeadInMs = Options.PauseLeadInMs;
  s.SizeLimit = FSizeLimit;
  s.BytesPerSecond = FBytesPerSecond;
  s.Format = FFormat;
  s.RecorderStarted = (WaveRecorder.State() & audio::wisRecord) != 0;
  return s;
}

void TFormAudioRecorderMain::RecBufferFilled(ChainHeader* H) {
  auto* data = reinterpret_cast<uint8_t*>(H->lpData);
  if (!InputMessage.empty() && H->dwBytesRecorded > 0) {
    // Sound arrives: whatever kept the meters quiet before is over.
    InputMessage.clear();
    Changed();
  }
  Levels.Publish(FSplitter.Measure(data, H->dwBytesRecorded, FFormat));
  const bool muteWasVisible = lblMuteVisible;
  lblMuteVisible = false;
  if (!FRecording || FStopAsked) {
    // What comes in while the recording ends goes on as the track did:
    // Auto Start still leaves out what it was leaving out.
    if (cbAutoStart && FSplitter.LeavesOut()) {
      H->dwBytesRecorded = 0;
    }
  } else {
    // Inside the handler a Record/Split switches files after this buffer.
    struct TInData {
      bool& Flag;
      explicit TInData(bool& F) : Flag(F) { Flag = true; }
      ~TInData() { Flag = false; }
      TInData(const TInData&) = delete;
      TInData& operator=(const TInData&) = delete;
    } inData(FInData);
    if (!FSplitter.Decide(data, H->dwBytesRecorded, SplitSettings(), *this)) {
      return; // the recording failed and ends
    }
  }
  if (Volume.Position != 100 && H->dwBytesRecorded > 0) {
    ScaleVolume(data, H->dwBytesRecorded, FFormat, Volume.Position);
  }
  if (muteWasVisible != lblMuteVisible) {
    Changed();
  }
}

void TFormAudioRecorderMain::WaveRecorderFileChanged() {
  FOverruns = std::max<uint64_t>(FOverruns, WaveRecorder.WaveIn().Overruns());
  if (!FSwitches.empty()) {
    const TTrackFile next = FSwitches.front();
    FSwitches.pop_front();
    FileEnds(next.EndRule);
    FileBegins(next.Path);
  }
  CheckOverruns();
  RowsChanged();
}

void TFormAudioRecorderMain::WaveRecorderStop() {
  FOverruns = std::max<uint64_t>(FOverruns, WaveRecorder.WaveIn().Overruns());
  CheckOverruns();
  const bool asked = FStopAsked;
  FStopAsked = false;
  // A stop nobody asked for during the recording is a failure (below).
  FileEnds(!asked && FRecording ? TTrackRule::Failure : FStopRule);
  FSwitches.clear();
  if (FRecordAfterStop) {
    FRecordAfterStop = false;
    FRecording = false;
    sbRecordClick();
    return;
  }
  if (!asked && FRecording) {
    // Nobody asked: the disk filled up, a write failed or the device went away.
    FinishRowTexts();
    EndSplitLog(TSplitRule::DeviceFailure);
    const int64_t free = (FreeSpace ? FreeSpace : platform::FreeDiskSpace)(GetOutputFolder());
    const bool full = free >= 0 && free < 1024 * 1024;
    std::string text = full ? "The recording stopped: the disk is full."
                            : "The recording stopped: the recording device or the file failed.";
    const std::string& reason = FFailText.empty() ? WaveRecorder.DeviceErrorText() : FFailText;
    if (!reason.empty()) {
      text += "\n" + reason;
    }
    ShowMessageBox(TMsgDlgType::mtError, text + "\nThe track recorded so far is kept.");
    GoIdle();
    return;
  }
  if (FEndAfterStop || !FRecording) {
    GoIdle();
  }
  Changed();
}

void TFormAudioRecorderMain::sbStopClick() {
  FStopping = true;
  // The user's action wins over anything automatic that is pending.
  FEndAfterStop = false;
  FRecordAfterStop = false;
  if (WaveRecorder.State() & audio::wisRecord) {
    SetTimerEnabled(false);
    GridEnabled = true;
    FStopRule = TTrackRule::Stop;
    FSplitter.Release(*this);
    FinishRowTexts();
    EndSplitLog(TSplitRule::Stop);
    FRecording = false;
    AskStop();
    FPlaying = false;
  } else if (WavePlayer.State() & audio::wosPlay) {
    try {
      WavePlayer.Stop();
    } catch (const std::exception&) {
      // Stop is the user's way out of playback: whatever the device says,
      // the window is idle again and the next Play opens it anew.
    }
    GridEnabled = true;
    FPlaying = false;
  }
  if (WaveRecorder.State() == audio::wisClose) {
    StartLiveInput();
  }
  FRecording = false;
  SetRecordingView(false);
  FStopping = false;
  lblMuteVisible = false;
  Changed();
}

void TFormAudioRecorderMain::TimerTimer() {
  try {
    const int64_t p = TrackMs();
    if (WaveRecorder.State() & audio::wisOpen) {
      FOverruns = std::max<uint64_t>(FOverruns, WaveRecorder.WaveIn().Overruns());
    }
    if (p != 0 && !miDisableTimeCounters &&
        WaveRecorder.State() == (audio::wisOpen | audio::wisRecord) && Row >= 1 &&
        Row <= static_cast<int>(Tracks.size())) {
      ledRecordOnVisible = (p % 1000) / 250 == 0;
      TTrackRow& row = Tracks[static_cast<size_t>(Row - 1)];
      row.Time = TimeText(p);
      row.SizeKb = SizeKb(p, FBytesPerSecond);
      row.Size = std::to_string(row.SizeKb);
      lblTime = row.Time;
      lblSize = row.Size;
      RowsChanged();
      Changed();
    }
  } catch (const std::exception&) {
    // The display misses this tick.
  }
}

} // namespace brimla::recorder
