#include "shell/FormProgress.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include "dialogs/ListColors.h"
#include "platform/MessageBox.h"

namespace brimla::shell {

namespace {

QProgressBar* MakeGauge(QWidget* Parent) {
  auto* g = new QProgressBar(Parent);
  g->setRange(0, 100);
  g->setValue(0);
  g->setTextVisible(true);
  g->setAlignment(Qt::AlignCenter);
  g->setMinimumWidth(260);
  return g;
}

} // namespace

TFormProgress::TFormProgress(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(kProgressCaption);
  setAttribute(Qt::WA_ShowWithoutActivating);
  lblOverall = new QLabel("Over all progress......", this);
  lblFile = new QLabel("File progress..........", this);
  ProgressAll = MakeGauge(this);
  ProgressFile = MakeGauge(this);
  auto* grid = new QGridLayout(this);
  grid->addWidget(lblOverall, 0, 0);
  grid->addWidget(ProgressAll, 0, 1);
  grid->addWidget(lblFile, 1, 0);
  grid->addWidget(ProgressFile, 1, 1);
  grid->setColumnStretch(1, 1);
  grid->setSizeConstraint(QLayout::SetFixedSize);
  ApplyFont(ProgressAll->font(), QColor(0, 255, 0), Qt::black);
}

void TFormProgress::SetOverall(int Percent) {
  ProgressAll->setValue(Percent);
}

void TFormProgress::SetFile(int Percent) {
  ProgressFile->setValue(Percent);
}

void TFormProgress::ShowProgress() {
  if (!isVisible()) {
    show();
  }
  ProgressAll->show();
  ProgressFile->show();
}

void TFormProgress::ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background) {
  // The bar in the text colour; the percentage over it in the background's.
  for (QProgressBar* g : {ProgressAll, ProgressFile}) {
    dialogs::ApplyListColors(g, Font, Text, Background);
  }
}

TFormExternalCommandProcress::TFormExternalCommandProcress(encoders::TExternalCommandRunner& Runner,
                                                           QWidget* Parent)
    : TFormProgress(Parent), FRunner(Runner) {
  setWindowTitle(encoders::kCommandRunnerCaption);
  // Modal while it runs: it takes the focus like any modal window.
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  FRunner.OnOverallProgress = [this](int Percent) { SetOverall(Percent); };
  FRunner.OnFileProgress = [this](int Percent) { SetFile(Percent); };
  FRunner.OnClose = [this] { RunnerClosed(); };
}

TFormExternalCommandProcress::~TFormExternalCommandProcress() {
  // The runner may outlive its window; nothing it posts later may reach it.
  FRunner.OnOverallProgress = nullptr;
  FRunner.OnFileProgress = nullptr;
  FRunner.OnClose = nullptr;
}

int TFormExternalCommandProcress::Run(const encoders::TCommandList& Commands) {
  FRunner.Run(Commands);
  // The runner's close is posted to the event loop, so it arrives while the
  // window is up.
  return exec();
}

void TFormExternalCommandProcress::RunnerClosed() {
  accept();
  // The run ends with one message naming every file that failed and why.
  if (!FRunner.Failures().empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtError, FRunner.FailureText());
  }
}

void TFormExternalCommandProcress::reject() {
  if (FRunner.Showing()) {
    return;
  }
  TFormProgress::reject();
}

} // namespace brimla::shell
