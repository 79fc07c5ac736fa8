// The dialog that describes an external command-line encoder: a view of the
// external encoder model, which loads, stores and builds the commands.
#pragma once

#include <QDialog>
#include <string>

#include "encoders/ExtEncoderModel.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace brimla::shell {

class TFormExtMP3Encoder : public QDialog {
  Q_OBJECT
public:
  explicit TFormExtMP3Encoder(encoders::TExtMP3EncoderModel& Model, QWidget* Parent = nullptr);

  // Shows the dialog modally; returns the model's Accepted.
  bool Execute();
  // The four drop-downs take the track list's font and colours.
  void ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background);

  encoders::TExtMP3EncoderModel& Model() { return FModel; }
  // Shows the model's fields, histories and options in the controls.
  void ModelToControls();

  // Handlers of the dialog's commands.
  void pbNewClick();
  void pbBrowseClick();
  void pbSaveClick();
  void pbOKClick();
  void pbCancelClick();
  void pbHelpClick();
  void dfsNameExtChange();
  void lblReplaceSpacesClick();

  QComboBox* dfsName = nullptr;
  QComboBox* dfsProgram = nullptr;
  QComboBox* dfsArguments = nullptr;
  QComboBox* dfsFileExtension = nullptr;
  QGroupBox* gbShowWindows = nullptr;
  QRadioButton* rbBackground = nullptr;
  QRadioButton* rbMinimized = nullptr;
  QRadioButton* rbNormal = nullptr;
  QCheckBox* cbReplaceSpaces = nullptr;
  QLabel* lblReplaceSpaces = nullptr;
  QPushButton* pbNew = nullptr;
  QPushButton* pbBrowse = nullptr;
  QPushButton* pbSave = nullptr;
  QPushButton* pbOK = nullptr;
  QPushButton* pbCancel = nullptr;
  QPushButton* pbHelp = nullptr;

private:
  encoders::TExtMP3EncoderModel& FModel;
  bool FUpdating = false; // controls being set from the model
  std::string FShownName; // the name whose description the fields show
};

} // namespace brimla::shell
