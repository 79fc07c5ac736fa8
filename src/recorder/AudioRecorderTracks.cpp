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
  RowsChanged();
  return row.FilePath;
}

// --- Recording
// --------------------------------------------------------------------------------------------

int64_t TFormAudioRecorderMain::TrackMs() const {
  return FBytesPerSecond > 0 ? FTrackBytes * 1000 / FBytesPerSecond : 0;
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
  FHoldingPause = false;
}

size_t TFormAudioRecorderMain::LeadBuffers(int64_t Ms) const {
  const int64_t slot = std::max(WaveRecorder.GetBufferSize(), 4);
  return static_cast<size_t>((Ms * FBytesPerSecond / 1000 + slot / 2) / slot);
}

void TFormAudioRecorderMain::OpenSplitLog() {
  FInputFrames = 0;
  FBufferFrames = 0;
  FSumLeft = FSumRight = -1;
  FGateStats.Reset();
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
  const bool gated = FSumLeft >= 0;
  LogSplitStats(Rule, gated);
  FSplitLog.Close();
}

void TFormAudioRecorderMain::LogSplitStats(TSplitRule Rule, bool Gated) {
  // A last track with nothing the gate counts as sound: kept, but marked.
  const bool silent = Gated && FTrackStarted && !FGateStats.AnySignal && Row >= 1 &&
                      Row <= static_cast<int>(Tracks.size());
  const std::string name = RowName();
  LogSplit(Rule, FInputFrames + FBufferFrames, name, "");
  if (silent) {
    Tracks[static_cast<size_t>(Row - 1)].Silent = true;
    FSplitLog.Note("  " + name + " holds only silence the gate judged silent; it is kept.");
  }
}

void TFormAudioRecorderMain::WriteHeld(size_t N) {
  N = std::min(N, FSplitter.Count());
  for (size_t i = 0; i < N; ++i) {
    const TTrackSplitter::TEntry e = FSplitter.At(i);
    if (Volume.Position != 100) {
      ScaleVolume(e.Data, e.Bytes, FFormat, Volume.Position);
    }
    if (WaveRecorder.WriteAhead(e.Data, e.Bytes)) {
      FTrackWritten += e.Bytes;
      FTrackBytes += e.Bytes;
      FKeptEndBytes = FTrackBytes;
      FTrackStarted = true;
    }
  }
  FSplitter.PopFront(N);
}

int64_t TFormAudioRecorderMain::HeldFrames(int N) const {
  const size_t keep =
      FSplitter.OnsetCount(N, LeadBuffers(static_cast<int64_t>(Options.LeadInSec) * 1000));
  int64_t frames = 0;
  for (size_t i = FSplitter.Count() - keep; i < FSplitter.Count(); ++i) {
    frames += FSplitter.At(i).Bytes / FFormat.FrameBytes();
  }
  return frames;
}

void TFormAudioRecorderMain::WriteOnset(int N) {
  const size_t lead = LeadBuffers(static_cast<int64_t>(Options.LeadInSec) * 1000);
  const size_t keep = FSplitter.OnsetCount(N, lead);
  FSplitter.PopFront(FSplitter.Count() - keep);
  WriteHeld(keep);
}

void TFormAudioRecorderMain::ReleasePause() {
  if (FHoldingPause) {
    FHoldingPause = false;
    WriteHeld(FSplitter.Count());
  }
}

void TFormAudioRecorderMain::BeginTrackCounters() {
  FTrackBytes = 0;
  FKeptEndBytes = 0;
  FTrackWritten = 0;
  FTrackStarted = false;
  FStopAsked = false;
}

void TFormAudioRecorderMain::FinishRowTexts() {
  if (miDisableTimeCounters || !FTrackStarted || Row < 1 || Row > static_cast<int>(Tracks.size())) {
    return;
  }
  const int64_t p = FBytesPerSecond > 0 ? FKeptEndBytes * 1000 / FBytesPerSecond : 0;
  TTrackRow& row = Tracks[static_cast<size_t>(Row - 1)];
  row.Time = TimeText(p);
  row.Size = SizeText(p, FBytesPerSecond);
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
    FSplitPending = false;
    ReleasePause();
    if (FStopAsked) {
      FEndAfterStop = false;
      FRecordAfterStop = true;
      return;
    }
    ++FTrackCounter;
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
  } catch (...) {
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
    FLastTrackMarker = FTrackCounter;
    if (running) {
      std::string why;
      SwitchAsked(path, TTrackRule::Record);
      if (!WaveRecorder.SwitchFile(path, !FInData, &why)) {
        SwitchFailed();
        throw std::runtime_error(why);
      }
      LogSplit(TSplitRule::RecordSplit, FInputFrames + (FInData ? 0 : FBufferFrames), ended,
               RowName());
      BeginTrackCounters();
      FTrackStarted = !cbAutoStart;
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
      FTrackStarted = !cbAutoStart;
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
  FWaitingForSignal = true;
  SetRecordingView(true);
  RowsChanged();
}

void TFormAudioRecorderMain::FailRecording(const std::string& Why) {
  FRecording = false;
  FStopRule = TTrackRule::Failure;
  FSplitPending = false;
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
  } catch (...) {
  }
}

void TFormAudioRecorderMain::GoIdle() {
  FSplitLog.Close();
  SetTimerEnabled(false);
  FRecording = false;
  FSplitPending = false;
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
  FSplitLog.Write(Frame, rate, Ended, Began, Rule, FSumLeft, FSumRight, NoiseGate.Position,
                  FGateStats);
  FGateStats.Reset();
}

bool TFormAudioRecorderMain::SplitTrack(bool CurrentToNew, TSplitRule Rule, int64_t Back) {
  FSplitPending = true;
  FLevelHistory.SetWindowIndex(0);
  ++FTrackCounter;
  std::string path;
  const std::string ended = RowName();
  const int64_t frame = FInputFrames + (CurrentToNew ? 0 : FBufferFrames) - Back;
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
  FSplitPending = false;
  LogSplit(Rule, frame, ended, RowName());
  FLastTrackMarker = FTrackCounter;
  BeginTrackCounters();
  FWaitingForSignal = true;
  FTrackStarted = !cbAutoStart;
  // As at the start of every track: the new row shows its time and size.
  SetTimerEnabled(!miDisableTimeCounters);
  return true;
}

void TFormAudioRecorderMain::RecBufferFilled(ChainHeader* H) {
  auto* data = reinterpret_cast<uint8_t*>(H->lpData);
  if (!InputMessage.empty() && H->dwBytesRecorded > 0) {
    // Sound arrives: whatever kept the meters quiet before is over.
    InputMessage.clear();
    Changed();
  }
  const TBufferLevels lv = MeasureLevels(data, H->dwBytesRecorded, FFormat);
  FLevelLeft = lv.Left;
  FLevelRight = lv.Right;
  Levels.Publish(lv);
  const bool muteWasVisible = lblMuteVisible;
  lblMuteVisible = false;
  if (!FRecording || FStopAsked) {
    // What comes in while the recording ends goes on as the track did:
    // Auto Start still leaves out what it was leaving out.
    if (cbAutoStart && (FWaitingForSignal || FLastTrackMarker > FTrackCounter)) {
      H->dwBytesRecorded = 0;
    }
    if (Volume.Position != 100 && H->dwBytesRecorded > 0) {
      ScaleVolume(data, H->dwBytesRecorded, FFormat, Volume.Position);
    }
    if (muteWasVisible) {
      Changed();
    }
    return;
  }
  FInData = true;
  const uint32_t bytes = H->dwBytesRecorded;
  bool accounted = false; // the buffer was counted into a track already
  const int N = WhideGate.Position;
  FInputFrames += FBufferFrames;
  FBufferFrames = bytes / FFormat.FrameBytes();
  // Loud: its level reaches three quarters of its share of the gate
  // (Gate / N): a steady sound that opens the gate is loud from its first
  // whole buffer on, a rising one a little before it reaches the gate, and a
  // floor at half the gate (what the noise-floor measurement proposes) is not.
  const double share = 0.75 * NoiseGate.Position / std::max(N, 1);
  const bool loud = FLevelLeft >= share || FLevelRight >= share;
  FSplitter.Note(loud);
  // Only a buffer that fits a slot of the ring may be left out for later.
  const bool holdable = bytes > 0 && bytes <= FSplitter.SlotBytes() && FSplitter.Slots() > 0;
  if (FHoldingPause && (!cbAutoTrack || cbAutoStart || !holdable)) {
    ReleasePause();
  }

  // A file that would pass the size limit: this buffer begins the next track.
  if (!FHoldingPause && FTrackWritten > 0 && FTrackWritten + bytes > FSizeLimit) {
    if (!SplitTrack(true, TSplitRule::SizeLimit)) {
      FInData = false;
      return;
    }
    FWaitingForSignal = false;
    FTrackStarted = true;
  }
  if (FTrackStarted && !FHoldingPause) {
    FTrackBytes += bytes;
  }
  auto P = [this] { return TrackMs(); };
  const int64_t minMs = static_cast<int64_t>(MinSec.Position) * 1000;
  const bool started = (WaveRecorder.State() & audio::wisRecord) != 0;

  if (cbAutoStart || cbAutoTrack) {
    // Auto Track's history follows every buffer; only the decision waits
    // for the minimum length.
    FLevelHistory.Advance(FLevelLeft, FLevelRight, N);
    FLevelHistory.Sums(N, FSumLeft, FSumRight);
    FGateStats.Add(FBufferFrames, !loud, FSumLeft, FSumRight, loud);
  } else {
    FSumLeft = FSumRight = -1;
  }
  Levels.PublishGate(FSumLeft, FSumRight, N);
  if (cbAutoStart) {
    const bool silence = FLevelHistory.IsSilence(NoiseGate.Position, N);
    if (P() > minMs && silence) {
      if (started) {
        H->dwBytesRecorded = 0;
        SetTimerEnabled(false);
        if (FTrackCounter == FLastTrackMarker) {
          FLastTrackMarker = FTrackCounter + 1;
        }
      }
    } else {
      if (FWaitingForSignal) {
        if (!silence) {
          FWaitingForSignal = false;
          if (!FTrackStarted) {
            // The track's length counts from its first kept buffer.
            FTrackStarted = true;
            FTrackBytes = bytes;
          }
          WriteOnset(N);
        } else {
          H->dwBytesRecorded = 0;
          SetTimerEnabled(false);
        }
      }
      if (started) {
        if (!miDisableTimeCounters) {
          SetTimerEnabled(true);
        }
        if (FTrackCounter < FLastTrackMarker) {
          // The sound after skipped silence begins the next track, with this buffer.
          if (!SplitTrack(true, TSplitRule::SoundAfterSkip, HeldFrames(N))) {
            FInData = false;
            return;
          }
          FWaitingForSignal = false;
          FTrackStarted = true;
          FTrackBytes = bytes;
          WriteOnset(N);
          if (!miDisableTimeCounters) {
            SetTimerEnabled(true);
          }
        }
      }
    }
    if (H->dwBytesRecorded == 0 && holdable) {
      // Left out: kept in the ring in case the next sound began in it.
      if (FSplitter.Full()) {
        FSplitter.PopFront();
      }
      FSplitter.Push(data, bytes);
    } else if (H->dwBytesRecorded > 0) {
      FSplitter.Clear();
    }
  } else {
    if (FHoldingPause) {
      if (FLevelHistory.IsSilence(NoiseGate.Position, N)) {
        // Still the pause: held back; past the ring's minute the oldest
        // goes to the track before.
        if (FSplitter.Full()) {
          WriteHeld(1);
        }
        FSplitter.Push(data, bytes);
        H->dwBytesRecorded = 0;
      } else {
        // The next sound: the pause is divided where the option says.
        const auto placement = static_cast<TPausePlacement>(Options.SplitPauses);
        const size_t cut = FSplitter.PauseCut(placement, N, LeadBuffers(Options.PauseLeadInMs));
        FHoldingPause = false;
        WriteHeld(cut);
        int64_t back = 0;
        for (size_t i = 0; i < FSplitter.Count(); ++i) {
          back += FSplitter.At(i).Bytes / FFormat.FrameBytes();
        }
        if (!SplitTrack(true, TSplitRule::Silence, back)) {
          FInData = false;
          return;
        }
        FWaitingForSignal = false;
        WriteHeld(FSplitter.Count());
        FTrackStarted = true;
        FTrackBytes += bytes;
      }
    } else if (cbAutoTrack && P() > minMs) {
      if (FLevelHistory.IsSilence(NoiseGate.Position, N)) {
        // This buffer still belongs to the ending track.
        FTrackWritten += H->dwBytesRecorded;
        FKeptEndBytes = FTrackBytes;
        accounted = true;
        FinishRowTexts();
        FSplitPending = true;
        if (Row > 1) {
          try {
            const std::string a = Tracks[static_cast<size_t>(Row - 1)].Size;
            const std::string b = Tracks[static_cast<size_t>(Row - 2)].Size;
            size_t ea = 0, eb = 0;
            const long long sa = std::stoll(a, &ea);
            const long long sb = std::stoll(b, &eb);
            if (ea == a.size() && eb == b.size() && sa / 10 == sb / 10) {
              FSplitPending = false; // the recording ends instead
            }
          } catch (...) {
            // A cell that does not read as a number: the recording goes on.
          }
        }
        SetTimerEnabled(false);
        if (FSplitPending && Options.SplitPauses != static_cast<int>(TPausePlacement::WhenFound) &&
            FSplitter.Slots() > 0) {
          // The track ends later, somewhere in the pause; until the next
          // sound the buffers are held back.
          FSplitPending = false;
          FHoldingPause = true;
          FSplitter.Clear();
          FSplitter.PauseFound();
        } else if (FSplitPending) {
          if (!SplitTrack(false, TSplitRule::Silence)) {
            FInData = false;
            return;
          }
        } else {
          LogSplit(TSplitRule::EqualSizes, FInputFrames + FBufferFrames, RowName(), "");
          FEndAfterStop = true;
          FStopRule = TTrackRule::Silence;
          AskStop();
          SetRecordingView(false);
          GridEnabled = true;
        }
      }
    } else if (!cbAutoTrack && cbAllowMute && P() > minMs) {
      if (NoiseGate.Position > FLevelLeft || NoiseGate.Position > FLevelRight) {
        MuteChannel(data, H->dwBytesRecorded, FFormat, 0);
        MuteChannel(data, H->dwBytesRecorded, FFormat, 1);
        lblMuteVisible = cbAllowMuteEnabled;
      } else {
        lblMuteVisible = false;
      }
    }
  }

  // Allow Max: the buffer past the maximum length ends the track.
  if (cbAllowMaxRec && !FStopAsked && FTrackStarted && !FHoldingPause &&
      P() > static_cast<int64_t>(MaxMin.Position) * 60000) {
    if (!accounted) {
      FTrackWritten += H->dwBytesRecorded;
      if (H->dwBytesRecorded > 0) {
        FKeptEndBytes = FTrackBytes;
      }
      accounted = true;
    }
    if (!SplitTrack(false, TSplitRule::MaxLength)) {
      FInData = false;
      return;
    }
  }

  if (Volume.Position != 100 && H->dwBytesRecorded > 0) {
    ScaleVolume(data, H->dwBytesRecorded, FFormat, Volume.Position);
  }
  if (!accounted && H->dwBytesRecorded > 0) {
    FTrackWritten += H->dwBytesRecorded;
    FKeptEndBytes = FTrackBytes;
  }
  FInData = false;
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
  FSplitPending = false;
  FEndAfterStop = false;
  FRecordAfterStop = false;
  if (WaveRecorder.State() & audio::wisRecord) {
    SetTimerEnabled(false);
    GridEnabled = true;
    FStopRule = TTrackRule::Stop;
    ReleasePause();
    FinishRowTexts();
    EndSplitLog(TSplitRule::Stop);
    FRecording = false;
    AskStop();
    FPlaying = false;
  } else if (WavePlayer.State() & audio::wosPlay) {
    try {
      WavePlayer.Stop();
    } catch (...) {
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
      row.Size = SizeText(p, FBytesPerSecond);
      lblTime = row.Time;
      lblSize = row.Size;
      RowsChanged();
      Changed();
    }
  } catch (...) {
    // The display misses this tick.
  }
}

} // namespace brimla::recorder

namespace brimla::recorder {

// --- Track events and status
// ---------------------------------------------------------------------------

void TFormAudioRecorderMain::FileBegins(const std::string& Path) {
  FFile.Path = Path;
  FFile.Name = Path.substr(Path.rfind('/') + 1);
  if (OnTrackStarted) {
    OnTrackStarted(FFile.Name);
  }
}

void TFormAudioRecorderMain::SwitchAsked(const std::string& Path, TTrackRule Rule) {
  FSwitches.push_back({Path.substr(Path.rfind('/') + 1), Path, Rule});
}

void TFormAudioRecorderMain::SwitchFailed() {
  // A switch that fails is not done, and tells the file-changed event nothing.
  if (!FSwitches.empty()) {
    FSwitches.pop_back();
  }
}

void TFormAudioRecorderMain::FileEnds(TTrackRule Rule) {
  if (FFile.Path.empty()) {
    return;
  }
  const TTrackFile ended = FFile;
  FFile = {};
  if (!OnTrackFinished) {
    return;
  }
  // The frames the closed file holds, read from its header: what a reader will get.
  uint64_t frames = 0;
  try {
    audio::TMMWave w;
    w.SetTimeFormat(audio::TMMTimeFormats::tfSample);
    w.SetFileName(ended.Path);
    frames = static_cast<uint64_t>(std::max<int64_t>(0, w.DataSize()));
  } catch (...) {
    // A file that cannot be read back holds nothing usable.
  }
  OnTrackFinished(ended.Name, frames, Rule);
}

void TFormAudioRecorderMain::CheckOverruns() {
  if (WaveRecorder.State() & audio::wisOpen) {
    FOverruns = std::max<uint64_t>(FOverruns, WaveRecorder.WaveIn().Overruns());
  }
  if (FOverruns > FOverrunsTold) {
    FOverrunsTold = FOverruns;
    if (OnOverrun) {
      OnOverrun(FOverruns);
    }
  }
}

std::string TFormAudioRecorderMain::TrackFolder() const {
  return AudioFileInfo.Path.empty() ? StatusPanel[1] : AudioFileInfo.Path;
}

void TFormAudioRecorderMain::DiskTick() {
  // A folder not made yet is made on the disk of its nearest existing parent.
  std::filesystem::path p = std::filesystem::u8path(TrackFolder());
  std::error_code ec;
  while (!p.empty() && !std::filesystem::is_directory(p, ec) && p.has_parent_path() &&
         p.parent_path() != p) {
    p = p.parent_path();
  }
  const int64_t free =
      p.empty() ? -1 : (FreeSpace ? FreeSpace : platform::FreeDiskSpace)(p.string());
  const int64_t left = DiskSeconds(free, FBytesPerSecond);
  const bool changed = left != FDiskSecondsLeft;
  FDiskSecondsLeft = left;
  if (FRecording && DiskLow() && !FDiskLowTold) {
    FDiskLowTold = true;
    if (OnDiskLow) {
      OnDiskLow(left);
    }
  }
  if (changed) {
    Changed();
  }
}

void TFormAudioRecorderMain::StatusTick(std::chrono::steady_clock::time_point Now) {
  CheckOverruns();
  if (Now - FLastDiskTick >= std::chrono::seconds(1)) {
    FLastDiskTick = Now;
    DiskTick();
  }
}

std::string TFormAudioRecorderMain::DiskText() const {
  return FDiskSecondsLeft < 0 ? std::string() : "Disk: " + DurationText(FDiskSecondsLeft) + " left";
}

void TFormAudioRecorderMain::SetScheduleText(const std::string& Text) {
  if (Text != ScheduleText) {
    ScheduleText = Text;
    Changed();
  }
}

TRecorderStatus TFormAudioRecorderMain::Status() const {
  TRecorderStatus s;
  const bool recording = FRecording && (WaveRecorder.State() & audio::wisRecord);
  if (recording) {
    const bool waiting = cbAutoStart && (FWaitingForSignal || FLastTrackMarker > FTrackCounter);
    s.State = waiting ? TRecorderState::Waiting : TRecorderState::Recording;
    s.Position = TrackMs();
    s.Track = FFile.Name;
    s.LevelLeft = LevelDbfs(FLevelLeft);
    s.LevelRight = LevelDbfs(FLevelRight);
  } else {
    s.State = ScheduleText.empty() ? TRecorderState::Idle : TRecorderState::Waiting;
  }
  s.TrackCount = static_cast<uint32_t>(Tracks.size());
  s.Overruns = FOverruns;
  s.DiskSecondsLeft = FDiskSecondsLeft;
  s.OutputFolder = TrackFolder();
  return s;
}

} // namespace brimla::recorder
