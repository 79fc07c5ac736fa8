// The recorder window's track events (a file begins, is switched, ends),
// overruns, the disk's time left and the state scripts read.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "audio/MMWave.h"
#include "platform/SystemServices.h"
#include "recorder/AudioRecorderMain.h"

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
  } catch (const audio::EMMWaveError&) {
    // A file that cannot be read back holds nothing usable: 0 frames.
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

void TFormAudioRecorderMain::SetWatched(bool Watched) {
  WaveRecorder.WaveIn().SetDeliveryBatch(Watched ? 0 : kUnwatchedBatchMs);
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
    const bool waiting = cbAutoStart && FSplitter.LeavesOut();
    s.State = waiting ? TRecorderState::Waiting : TRecorderState::Recording;
    s.Position = TrackMs();
    s.Track = FFile.Name;
    s.LevelLeft = LevelDbfs(FSplitter.LevelLeft());
    s.LevelRight = LevelDbfs(FSplitter.LevelRight());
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
