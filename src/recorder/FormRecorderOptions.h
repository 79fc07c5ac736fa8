// The recorder's General Options dialog: a view over the options model,
// which reads and writes the store.
#pragma once

#include <QDialog>

#include "recorder/RecorderOptions.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace brimla::recorder {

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

} // namespace brimla::recorder
