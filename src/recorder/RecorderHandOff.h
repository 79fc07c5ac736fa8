// The hand-off to the encoder shell without its window: the session playlist
// written and named in the store, the shell that lies beside the recorder
// started without arguments and, once it has ended, the recorder's list
// written back. While the shell runs the recorder takes no input: the window
// holds the user's back, and remote commands are refused with the reason.
#pragma once

#include <string>
#include <sys/types.h>

namespace brimla::recorder {

class TFormAudioRecorderMain;

inline constexpr const char* kShellOpenRefusal =
    "Brimla Lame Encoder is open: the recorder takes no input until it is closed";
inline constexpr const char* kDialogOpenRefusal =
    "A dialog of the recorder is open: answer it first";

// Why a remote command is refused now ("" when it is taken): while the shell
// runs or a dialog waits for its answer the recorder can act on none.
std::string RemoteCommandRefusal(bool ShellRunning, bool DialogOpen);

class TRecorderHandOff {
public:
  explicit TRecorderHandOff(TFormAudioRecorderMain& Rec) : FRec(Rec) {}
  TRecorderHandOff(const TRecorderHandOff&) = delete;
  TRecorderHandOff& operator=(const TRecorderHandOff&) = delete;

  // Writes the session and starts the shell the store names. False, with
  // the reason shown, when it was not started: while recording or while a
  // shell of ours runs nothing happens; a session that cannot be written or
  // a shell that cannot be started says so.
  bool Start();
  // True while the started shell runs.
  bool Running() const { return FPid > 0; }
  // Never blocks: true once the shell has ended (it is reaped then, and the
  // recorder's list written back); true also when none was started.
  bool Ended();
  // The refusal for a remote command arriving now.
  std::string RemoteRefusal(bool DialogOpen) const {
    return RemoteCommandRefusal(Running(), DialogOpen);
  }

private:
  TFormAudioRecorderMain& FRec;
  pid_t FPid = -1;
};

} // namespace brimla::recorder
