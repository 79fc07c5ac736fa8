// The progress window and the command runner's window: the runner's thread
// runs real programs while the window stays up and responsive, and closes it
// after the last one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <vector>

#include "WindowTestSupport.h"
#include "dialogs/QtPlatform.h"
#include "encoders/ExtCmdProcess.h"
#include "platform/MessageBox.h"
#include "shell/FormProgress.h"

using namespace brimla;
using brimla::shell::TFormExternalCommandProcress;
using brimla::shell::TFormProgress;

TEST(FormProgress, GaugesColoursAndShowingWithoutModality) {
  TFormProgress form;
  EXPECT_EQ(form.windowTitle(), "Progress...");
  EXPECT_EQ(form.lblOverall->text(), "Over all progress......");
  EXPECT_EQ(form.lblFile->text(), "File progress..........");
  for (QProgressBar* g : {form.ProgressAll, form.ProgressFile}) {
    EXPECT_EQ(g->minimum(), 0);
    EXPECT_EQ(g->maximum(), 100);
    EXPECT_TRUE(g->isTextVisible());
    EXPECT_EQ(g->palette().color(QPalette::Highlight), QColor(0, 255, 0));
    EXPECT_EQ(g->palette().color(QPalette::Base), QColor(Qt::black));
  }
  form.SetOverall(33);
  form.SetFile(67);
  EXPECT_EQ(form.ProgressAll->value(), 33);
  EXPECT_EQ(form.ProgressFile->value(), 67);

  QFont font("Monospace", 14);
  form.ApplyFont(font, Qt::yellow, Qt::blue);
  EXPECT_EQ(form.ProgressFile->palette().color(QPalette::Highlight), QColor(Qt::yellow));
  EXPECT_EQ(form.ProgressFile->palette().color(QPalette::Base), QColor(Qt::blue));
  EXPECT_EQ(form.ProgressAll->font().pointSize(), 14);

  form.ShowProgress();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isModal());
  form.ShowProgress(); // again on every tick: still the one window
  EXPECT_TRUE(form.isVisible());
  form.close();
}

TEST(FormProgress, CommandWindowStaysUpUntilTheLastProgramEnded) {
  dialogs::InstallQtPlatform();
  {
    encoders::TExternalCommandRunner runner;
    TFormExternalCommandProcress form(runner);
    EXPECT_EQ(form.windowTitle(), "Executing Sub Encoder/Decoder");
    brimla::test::ModalWatchdog watchdog(form);

    // A timer of the window's loop counts its ticks while the programs run;
    // the user's attempt to close the window early is refused.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    bool upAfterEscape = false;
    QTimer::singleShot(100, &form, [&] {
      form.reject();
      upAfterEscape = form.isVisible();
    });
    std::vector<int> overall;
    QObject::connect(form.ProgressAll, &QProgressBar::valueChanged,
                     [&](int P) { overall.push_back(P); });

    const int rc = form.Run({{"/bin/sleep", "0.3"}, {"/bin/sleep", "0.3"}});
    tick.stop();
    EXPECT_EQ(rc, QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(upAfterEscape);
    EXPECT_EQ(overall, (std::vector<int>{50, 100})); // from 0
    EXPECT_EQ(form.ProgressAll->value(), 100);
    EXPECT_EQ(form.ProgressFile->value(), 100);
    EXPECT_GE(ticks, 20); // about 60 in 0.6 s; a blocked loop gives none
  }
  dialogs::UninstallQtPlatform();
}

// A run with a failed program ends with one error box naming it, shown once
// the window has closed.
TEST(FormProgress, CommandWindowNamesTheFailuresAfterClosing) {
  dialogs::InstallQtPlatform();
  {
    encoders::TExternalCommandRunner runner;
    TFormExternalCommandProcress form(runner);
    brimla::test::ModalWatchdog watchdog(form);
    std::vector<std::string> shown;
    bool visibleAtBox = true;
    auto old = platform::SetMessageHook([&](const platform::TMessageRequest& R) {
      EXPECT_EQ(R.Type, platform::TMsgDlgType::mtError);
      shown.push_back(R.Text);
      visibleAtBox = form.isVisible();
      return platform::TModalResult::mrOk;
    });
    const int rc = form.Run({{"/bin/sh", "-c", "echo broken >&2; exit 3"}, {"/bin/true"}});
    platform::SetMessageHook(old);
    EXPECT_EQ(rc, QDialog::Accepted);
    ASSERT_EQ(runner.Failures().size(), 1u);
    EXPECT_EQ(shown, std::vector<std::string>{runner.FailureText()});
    EXPECT_NE(runner.FailureText().find("broken"), std::string::npos) << runner.FailureText();
    EXPECT_FALSE(visibleAtBox);
  }
  dialogs::UninstallQtPlatform();
}
