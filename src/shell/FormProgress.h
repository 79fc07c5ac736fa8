// The progress window of the batch (overall and file gauges) and the command
// runner's window, which shows the overall progress while external programs
// run one after the other on the runner's thread.
#pragma once

#include <QDialog>

#include "encoders/ExtCmdProcess.h"

class QLabel;
class QProgressBar;

namespace brimla::shell {

inline constexpr const char* kProgressCaption = "Progress...";

class TFormProgress : public QDialog {
  Q_OBJECT
public:
  explicit TFormProgress(QWidget* Parent = nullptr);

  void SetOverall(int Percent);
  void SetFile(int Percent);
  // Shows the window without making it modal or taking the focus.
  void ShowProgress();
  // The gauges take the track list's font and colours.
  void ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background);

  QLabel* lblOverall = nullptr;
  QLabel* lblFile = nullptr;
  QProgressBar* ProgressAll = nullptr;
  QProgressBar* ProgressFile = nullptr;
};

// The command runner's window: Run starts the runner and stays up, modal,
// until the runner has run the last command and closes it.
class TFormExternalCommandProcress : public TFormProgress {
  Q_OBJECT
public:
  explicit TFormExternalCommandProcress(encoders::TExternalCommandRunner& Runner,
                                        QWidget* Parent = nullptr);
  ~TFormExternalCommandProcress() override;

  // Returns the dialog's result (QDialog::Accepted once the runner closed it).
  int Run(const encoders::TCommandList& Commands);

  encoders::TExternalCommandRunner& Runner() { return FRunner; }

public slots:
  // The user cannot close the window while commands run: it stays up until
  // the last program has ended.
  void reject() override;

private:
  void RunnerClosed();

  encoders::TExternalCommandRunner& FRunner;
};

} // namespace brimla::shell
