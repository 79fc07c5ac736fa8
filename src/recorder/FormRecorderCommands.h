// The main window's track-list commands and dialogs: Rename, Export, the
// hand-off to the encoder shell, Audio Source Data, Track Names, Timer, FAQ,
// and the General Options and Devices dialogs the controller asks for.
#pragma once

#include <QObject>
#include <QString>

#include "recorder/RecorderHandOff.h"

namespace brimla::recorder {

class TFormAudioRecorderMainWindow;
class TFormAudioFileInfo;
class TFormAudioTimer;
class TFormEdit;
class TFormRecorderOptions;
class TFormTrackNames;

class TRecorderCommands : public QObject {
  Q_OBJECT
public:
  explicit TRecorderCommands(TFormAudioRecorderMainWindow* Window);
  // At start (after the settings): the schedule is armed again when it was on.
  void Start();
  // At close: the schedule's settings.
  void Close();

  void RenameTrack();
  // Export with the chosen file; empty FileName asks for it.
  void ExportToM3U(const QString& FileName = {});
  // Writes the session and runs the encoder shell, waiting for it while the
  // window keeps painting but takes no input. False when it did not run.
  bool HandOff();
  void AudioSourceData();
  void TrackNames();
  void ShowTimer();

  TFormEdit* FormEdit = nullptr;
  TFormTrackNames* FormTrackNames = nullptr;
  TFormRecorderOptions* FormOptions = nullptr;
  TFormAudioFileInfo* FormAudioFileInfo = nullptr;
  TFormAudioTimer* FormTimer = nullptr;
  // True while the encoder shell runs.
  bool Waiting() const { return FHandOff.Running(); }
  const TRecorderHandOff& ShellHandOff() const { return FHandOff; }

private:
  TFormAudioRecorderMainWindow* FWindow;
  TRecorderHandOff FHandOff;
};

} // namespace brimla::recorder
