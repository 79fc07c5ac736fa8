// The MP3 options dialog: shows the options model the shell owns and hands
// every change of a control to it; the model keeps the state, the record and
// the stored settings.
#pragma once

#include <QDialog>

#include "encoders/FhgOptions.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace brimla::shell {

class TFormFhgOptions : public QDialog {
  Q_OBJECT
public:
  explicit TFormFhgOptions(encoders::TFhgOptionsModel& Model, QWidget* Parent = nullptr);

  // Clears the result, shows the dialog modally, returns the result (true after OK).
  bool Execute();
  // The three lists take the track list's font and colours.
  void ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background);

  encoders::TFhgOptionsModel& Model() { return FModel; }
  // Shows the model's state in the controls.
  void ModelToControls();

  QComboBox* cbInFormat = nullptr;
  QComboBox* cbOutFormat = nullptr;
  QGroupBox* gbEncoder = nullptr;
  QRadioButton* rbFraunhofer = nullptr;
  QRadioButton* rbLameEnc = nullptr;
  QRadioButton* rbBladeEnc = nullptr;
  QGroupBox* gbQuality = nullptr;
  QRadioButton* rbModeFast = nullptr;
  QRadioButton* rbModeNormal = nullptr;
  QRadioButton* rbModeHigh = nullptr;
  QGroupBox* gbPadding = nullptr;
  QRadioButton* rbPaddingISO = nullptr;
  QRadioButton* rbPaddingAlways = nullptr;
  QRadioButton* rbPaddingNever = nullptr;
  QCheckBox* cbPrivate = nullptr;
  QCheckBox* cbCRC = nullptr;
  QCheckBox* cbCopyright = nullptr;
  QCheckBox* cbOriginal = nullptr;
  QCheckBox* cbIntensity = nullptr;
  QCheckBox* cbMidside = nullptr;
  QCheckBox* cbDownmix = nullptr;
  QCheckBox* cbVBROn = nullptr;
  QCheckBox* cbId3v2 = nullptr;
  // The check boxes' captions are labels of their own (a click on one
  // toggles its box), so that a label can be disabled while its box stays
  // usable (Midside).
  QLabel* lblPrivate = nullptr;
  QLabel* lblCRC = nullptr;
  QLabel* lblCopyright = nullptr;
  QLabel* lblOriginal = nullptr;
  QLabel* lblIntensity = nullptr;
  QLabel* lblMidside = nullptr;
  QLabel* lblDownmix = nullptr;
  QLabel* lblVBROn = nullptr;
  QLabel* lblId3v2 = nullptr;
  QLabel* lblVBR = nullptr; // "VBR &Quality"
  QComboBox* cbVBR = nullptr;
  QPushButton* pbOK = nullptr;
  QPushButton* pbCancel = nullptr;
  QPushButton* pbHelp = nullptr;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void pbOKClick();
  void pbCancelClick();
  void EncoderRadioClick(encoders::TBMMP3EncoderType Radio);
  void UpdateEnabling();
  void FillOutFormat();

  encoders::TFhgOptionsModel& FModel;
  bool FUpdating = false; // controls being set from the model
};

} // namespace brimla::shell
