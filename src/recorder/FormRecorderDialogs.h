// The recorder's dialogs: General Options, Devices, Audio File Information,
// the list of track names, the track-name edit and the scheduled-recording
// window. Each is a thin view over a model of the controller.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

#include "recorder/RecorderOptions.h"
#include "recorder/RecorderTimer.h"
#include "recorder/SelectTrackNames.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QTimeEdit;

namespace brimla::audio {
class TMMCustomWaveIn;
class TMMWaveOut;
} // namespace brimla::audio

namespace brimla::dialogs {
class TPictureButton;
}

namespace brimla::recorder {

class TFormAudioRecorderMain;

// A Help button that opens one of the recorder's own help pages.
dialogs::TPictureButton* MakeRecorderHelpButton(QWidget* Parent, const char* Topic);

// "Edit Track Name": Enter closes, Escape and Cancel put the text back.
class TFormEdit : public QDialog {
  Q_OBJECT
public:
  explicit TFormEdit(QWidget* Parent = nullptr);
  void SetText(const QString& Text);
  // The text with the extension Ext unless it already has it.
  QString GetTextWithExt(const QString& Ext) const;
  QLineEdit* dfsEdit = nullptr;

protected:
  void reject() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  QString FOldText;
};

// "List of Track Names" over the track-name model.
class TFormTrackNames : public QDialog {
  Q_OBJECT
public:
  explicit TFormTrackNames(QWidget* Parent = nullptr);
  // Shows Model; on OK the model takes the dialog's state. True on OK.
  bool Execute(TTrackNamesModel& Model);
  void Load(const TTrackNamesModel& Model);
  void Store(TTrackNamesModel& Model) const;
  QRadioButton* rbUseNone = nullptr;
  QRadioButton* rbUseDefault = nullptr;
  QRadioButton* rbUseTheList = nullptr;
  QLineEdit* dfsDefaultName = nullptr;
  QPlainTextEdit* mTrackNames = nullptr;
};

// "Brimla Audio Recorder - General Options" over the options model.
class TFormRecorderOptions : public QDialog {
  Q_OBJECT
public:
  explicit TFormRecorderOptions(TRecorderOptionsModel& Model, QWidget* Parent = nullptr);
  // Loads the dialog's key (and the chosen set), shows it; true after OK.
  bool Execute();
  void Load();  // the model into the fields
  void Store(); // the fields into the model
  void pbOKClick();
  void pbSaveAsClick();
  bool pbCreateFolderClick();
  void CheckMinMin();
  void CheckMaxSec();

  QSpinBox *dfnMinNoiseGate, *dfnMaxNoiseGate, *dfnMinTimeGate, *dfnMaxTimeGate, *dfnMinSec,
      *dfnMaxSec, *dfnMinMin, *dfnMaxMin;
  QComboBox *cbMode, *cbBits, *cbSampleRate, *cbMaxMinNames;
  QSpinBox *dfnLeadIn, *dfnPauseLeadIn;
  QComboBox* cbSplitPauses;
  QLineEdit* dfsDirectory = nullptr;

private:
  TRecorderOptionsModel& FModel;
  bool FLoading = false;
};

// "Devices": the default device, then the driver's devices.
class TFormDevices : public QDialog {
  Q_OBJECT
public:
  explicit TFormDevices(QWidget* Parent = nullptr);
  // Lists the devices again, selects each component's device; on OK each
  // component takes the chosen device. True on OK.
  bool Execute(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out);
  void Fill(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out);
  QComboBox* cbRecDevices = nullptr;
  QComboBox* cbOutDevices = nullptr;
};

// "Audio File Information" for the recorder's audio source.
class TFormAudioFileInfo : public QDialog {
  Q_OBJECT
public:
  explicit TFormAudioFileInfo(QWidget* Parent = nullptr);
  void Load(const TAudioFileInfoModel& Values);
  TAudioFileInfoModel Values() const;
  QLineEdit *dfsArtist, *dfsAlbum, *dfsName, *dfsPath;
  QSpinBox* dfnYear = nullptr;
  QComboBox* cbGenre = nullptr;
  QCheckBox *cbArtistOn, *cbAlbumOn, *cbNameOn, *cbYearOn, *cbGenreOn, *cbPathOn;
};

// The scheduled-recording window: stays with the main window, hidden or not;
// its ticks run while it is hidden.
class TFormAudioTimer : public QDialog {
  Q_OBJECT
public:
  explicit TFormAudioTimer(TFormAudioRecorderMain* Main, QWidget* Parent = nullptr);
  TRecorderTimer& Model() { return FModel; }
  void ShowState();

  QDateEdit *dtpStartDate, *dtpStopDate;
  QTimeEdit *dtpStartTime, *dtpStopTime;
  QCheckBox* cbTimerOn = nullptr;
  QRadioButton *rbEUDateFormat, *rbUSDateFormat;
  QLabel *lblCurrentDateTime, *lblStartTime, *lblStopTime;
  QTimer Timer;
  QTimer CurrentTime;

private:
  void TakePickers();
  TRecorderTimer FModel;
  bool FShowing = false;
};

} // namespace brimla::recorder
