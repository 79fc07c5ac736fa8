// The recorder window's playback, the track list's New and the remote commands.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/MessageBox.h"
#include "recorder/AudioRecorderMain.h"

namespace brimla::recorder {

namespace fs = std::filesystem;
using platform::ShowMessageBox;
using platform::TMsgButtons;
using platform::TMsgDlgType;

// --- Playback and the list
// -----------------------------------------------------------------------------

void TFormAudioRecorderMain::sbPlayClick() {
  // Play during playback starts the selected row afresh. sbStopClick clears FPlaying only if it
  // finds the recorder recording or the player playing, so the flag is cleared here for the
  // remaining case.
  if (FPlaying) {
    sbStopClick();
    FPlaying = false;
  }
  // Row counts from 1 and 0 means no row, so row 3 is Tracks[2].
  if ((WaveRecorder.State() & audio::wisRecord) || Row < 1 ||
      Row > static_cast<int>(Tracks.size())) {
    return;
  }
  const std::string path = Tracks[static_cast<size_t>(Row - 1)].FilePath;
  if (path.empty() || !fs::exists(path)) {
    return;
  }
  try {
    WavePlayer.SetFileName(path);
    WavePlayer.Play();
    // Reached only when Play did not throw; after an error the grid stays usable and FPlaying
    // stays false.
    GridEnabled = false;
    FPlaying = true;
  } catch (const std::exception& e) {
    ShowMessageBox(TMsgDlgType::mtError, e.what());
  }
  Changed();
}

void TFormAudioRecorderMain::WavePlayerStop() {
  FPlaying = false;
  GridEnabled = true;
  Changed();
}

void TFormAudioRecorderMain::sbNextClick() {
  if ((WaveRecorder.State() & audio::wisRecord) || Tracks.empty()) {
    return;
  }
  if (FPlaying && Row == 0) {
    return;
  }
  // Wraps past the end: with three tracks RowCount() is 4, so row 2 goes to 3 and row 3 to 1. Row
  // 0 goes to 1.
  GoToRow(Row >= RowCount() - 1 ? 1 : Row + 1);
}

void TFormAudioRecorderMain::sbPreviousClick() {
  if ((WaveRecorder.State() & audio::wisRecord) || Tracks.empty() || Row == 0) {
    return;
  }
  GoToRow(Row == 1 ? RowCount() - 1 : Row - 1);
}

void TFormAudioRecorderMain::GoToRow(int Target) {
  // Kept before the stop, which clears FPlaying. Row must change before sbPlayClick, which takes
  // its file from it.
  const bool playing = FPlaying;
  if (playing) {
    sbStopClick();
  }
  Row = Target;
  RowsChanged();
  if (playing) {
    sbPlayClick();
  }
}

void TFormAudioRecorderMain::miNewClick() {
  // Whatever FRecording says: a started recorder is writing the last row's file.
  if (FRecording || FPlaying || FStopping || WaveRecorder.State() != audio::wisClose) {
    return;
  }
  // It deletes every recording of the list: Enter must not do that.
  if (ShowMessageBox(TMsgDlgType::mtConfirmation,
                     "Do you wan't to delete all the files in the Track List?",
                     TMsgButtons::mbYesNo, {},
                     platform::TModalResult::mrNo) != platform::TModalResult::mrYes) {
    return;
  }
  FTrackCounter = 1;
  for (const TTrackRow& r : Tracks) {
    // With an error code a file that is missing or locked does not throw, so the remaining files
    // are still deleted and the list is still emptied.
    std::error_code ec;
    fs::remove(r.FilePath, ec);
  }
  // Tracks and lbM3U gain their entries in pairs, so they are emptied together. With Row at 0 the
  // next recording adds row 1.
  Tracks.clear();
  Row = 0;
  lbM3U.Clear();
  RowsChanged();
  Changed();
}

// --- Remote commands
// -----------------------------------------------------------------------------------

bool TFormAudioRecorderMain::Command(uint32_t Number) {
  // True means the number is known, not that anything happened: cmdPlay with no row selected also
  // returns true.
  switch (Number) {
  case cmdRecord:
    // During a recording this splits to a new track.
    sbRecordClick();
    return true;
  case cmdStop:
    sbStopClick();
    return true;
  case cmdPlay:
    sbPlayClick();
    return true;
  case cmdNext:
    sbNextClick();
    return true;
  case cmdPrevious:
    sbPreviousClick();
    return true;
  case cmdAutoStartOn:
    SetAutoStart(true);
    return true;
  case cmdAutoStartOff:
    SetAutoStart(false);
    return true;
  case cmdAutoTrackOn:
    SetAutoTrack(true);
    return true;
  case cmdAutoTrackOff:
    SetAutoTrack(false);
    return true;
  default:
    return false;
  }
}

} // namespace brimla::recorder
