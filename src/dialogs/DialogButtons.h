// The OK / Cancel / Help row shared by the dialogs: picture buttons with theme
// icons, OK the default button (Enter), Cancel rejects (as Esc does), Help
// opens the dialog's help topic.
#pragma once

#include <QDialog>
#include <QHBoxLayout>

#include "dialogs/PictureButton.h"

namespace brimla::dialogs {

struct TDialogButtons {
  TPictureButton* Ok = nullptr;
  TPictureButton* Cancel = nullptr; // null when not asked for
  TPictureButton* Help = nullptr;   // null without a topic
  QHBoxLayout* Row = nullptr;       // right-aligned; the caller adds it to its layout
};

// Objects named "btnOk", "btnCancel", "btnHelp". HelpTopic null: no Help button.
TDialogButtons MakeDialogButtons(QDialog* Dialog, bool WithCancel, const char* HelpTopic);

// Every push button of Dialog but OK stops taking Enter for itself, so Enter
// in any field accepts the dialog.
void KeepEnterForOk(QDialog* Dialog, QPushButton* Ok);

} // namespace brimla::dialogs
