// The scheduled-recording window over the timer model.
#pragma once

#include <QDialog>
#include <QTimer>

#include "recorder/RecorderTimer.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QRadioButton;
class QTimeEdit;

namespace brimla::recorder {

class TFormAudioRecorderMain;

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

protected:
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void TakePickers();
  // The schedule's timer runs whenever the model asks; the clock's only
  // while the window is seen.
  void SyncTimers();
  TRecorderTimer FModel;
  bool FShowing = false;
  bool FTicking = false; // inside a tick of the schedule's timer
};

} // namespace brimla::recorder
