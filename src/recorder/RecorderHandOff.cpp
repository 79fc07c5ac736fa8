/*
 * Starts the encoder shell as a child program and polls for its end. FPid is the only state:
 * positive while a shell runs, -1 otherwise.
 */
#include "recorder/RecorderHandOff.h"

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/TrackCommands.h"

namespace brimla::recorder {

std::string RemoteCommandRefusal(bool ShellRunning, bool DialogOpen) {
  if (ShellRunning) {
    return kShellOpenRefusal;
  }
  return DialogOpen ? kDialogOpenRefusal : "";
}

bool TRecorderHandOff::Start() {
  if (FRec.FRecording || Running()) {
    return false;
  }
  // The session must be in the store before the shell starts; if writing fails, no program is
  // launched.
  if (!WriteSessionForShell(FRec)) {
    return false;
  }
  platform::Registry& r = platform::Registry::CurrentUser();
  const std::string program = EncoderShellProgram(
      r.ReadString(kEncoderShellKey, "Path", kDefaultShellPath),
      r.ReadString(kEncoderShellKey, "Filename", kDefaultShellFilename), OwnProgramFolder());
  std::string error;
  const pid_t pid = StartProgram(program, &error);
  if (pid < 0) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, error);
    return false;
  }
  FPid = pid;
  return true;
}

bool TRecorderHandOff::Ended() {
  if (!Running()) {
    return true;
  }
  if (!ProgramEnded(FPid)) {
    return false;
  }
  // Cleared before the list is written back, so the restore happens once per shell and later calls
  // return true at once.
  FPid = -1;
  RestoreSessionAfterShell(FRec);
  return true;
}

} // namespace brimla::recorder
