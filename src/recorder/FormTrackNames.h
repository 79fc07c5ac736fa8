// The list of track names that new tracks take.
#pragma once

#include <QDialog>

#include "recorder/SelectTrackNames.h"

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace brimla::recorder {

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

} // namespace brimla::recorder
