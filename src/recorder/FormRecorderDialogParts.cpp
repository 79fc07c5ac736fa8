/*
 * Helpers shared by dialogs: RunTimer and ShowError serve the callers directly, while
 * RecorderButtons takes the standard OK and Cancel row and extends it with the button from
 * MakeRecorderHelpButton.
 */
#include "recorder/FormRecorderDialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QTimer>

#include "dialogs/Help.h"
#include "dialogs/PictureButton.h"
#include "platform/MessageBox.h"

namespace brimla::recorder {

void RunTimer(QTimer& Timer, bool On) {
  if (!On) {
    // Stopping a timer that does not run has no effect, so no test is needed here.
    Timer.stop();
  } else if (!Timer.isActive()) {
    Timer.start();
  }
}

void ShowError(const std::string& Text) {
  platform::ShowMessageBox(platform::TMsgDlgType::mtError, Text);
}

dialogs::TPictureButton* MakeRecorderHelpButton(QWidget* Parent, const char* Topic) {
  auto* b =
      new dialogs::TPictureButton(QDialog::tr("Help"), "help-contents", QStyle::SP_DialogHelpButton,
                                  QDialog::tr("Open the help page."), Parent);
  b->setObjectName("btnHelp");
  b->setAutoDefault(false);
  // The copy lets the click handler own its text, however long the caller's pointer stays valid.
  const std::string topic = Topic;
  QObject::connect(b, &QPushButton::clicked, Parent,
                   [topic] { dialogs::OpenHelpTopic(topic, "recorder"); });
  return b;
}

dialogs::TDialogButtons RecorderButtons(QDialog* D, const char* Topic) {
  dialogs::TDialogButtons b = dialogs::MakeDialogButtons(D, true, nullptr);
  if (Topic) {
    // A null Topic leaves the row without this button.
    b.Help = MakeRecorderHelpButton(D, Topic);
    b.Row->addWidget(b.Help);
  }
  return b;
}

} // namespace brimla::recorder
