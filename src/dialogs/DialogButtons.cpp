/*
 * Supplies dialogs with a common button row and a rule for the Enter key. MakeDialogButtons
 * creates and connects the buttons but leaves the row for the caller to place; KeepEnterForOk is
 * called once the dialog has all its buttons.
 */
#include "dialogs/DialogButtons.h"

#include <string>

#include "dialogs/Help.h"

namespace brimla::dialogs {

TDialogButtons MakeDialogButtons(QDialog* Dialog, bool WithCancel, const char* HelpTopic) {
  TDialogButtons b;
  b.Row = new QHBoxLayout;
  b.Row->addStretch(1);
  b.Ok = new TPictureButton(QDialog::tr("OK"), "dialog-ok", QStyle::SP_DialogOkButton,
                            QDialog::tr("Accept the changes"), Dialog);
  b.Ok->setObjectName("btnOk");
  QObject::connect(b.Ok, &QPushButton::clicked, Dialog, &QDialog::accept);
  b.Row->addWidget(b.Ok);
  if (WithCancel) {
    b.Cancel =
        new TPictureButton(QDialog::tr("Cancel"), "dialog-cancel", QStyle::SP_DialogCancelButton,
                           QDialog::tr("Close without changes"), Dialog);
    b.Cancel->setObjectName("btnCancel");
    QObject::connect(b.Cancel, &QPushButton::clicked, Dialog, &QDialog::reject);
    b.Row->addWidget(b.Cancel);
  }
  if (HelpTopic) {
    b.Help = new TPictureButton(QDialog::tr("Help"), "help-contents", QStyle::SP_DialogHelpButton,
                                QDialog::tr("Open the help page"), Dialog);
    b.Help->setObjectName("btnHelp");
    // The click comes later, when the caller's pointer may no longer be valid, so the lambda keeps
    // its own string.
    const std::string topic = HelpTopic;
    QObject::connect(b.Help, &QPushButton::clicked, Dialog, [topic] { OpenHelpTopic(topic); });
    b.Row->addWidget(b.Help);
  }
  return b;
}

void KeepEnterForOk(QDialog* Dialog, QPushButton* Ok) {
  // In a QDialog push buttons are auto-default, and a focused one would take Enter from OK. The
  // search includes nested children.
  for (QPushButton* button : Dialog->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  Ok->setDefault(true);
}

} // namespace brimla::dialogs
