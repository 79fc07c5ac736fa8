/*
 * Edits one track name and remembers the text that cancelling must restore. SetText loads the
 * name, and the caller reads the field after the dialog closes.
 */
#include "recorder/FormEdit.h"

#include <QEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "recorder/FormRecorderDialogParts.h"
#include "recorder/TrackCommands.h"

namespace brimla::recorder {

TFormEdit::TFormEdit(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormEdit");
  setWindowTitle("Edit Track Name");
  auto* lay = new QVBoxLayout(this);
  dfsEdit = new QLineEdit(this);
  dfsEdit->setObjectName("dfsEdit");
  dfsEdit->setMinimumWidth(320);
  dfsEdit->installEventFilter(this);
  lay->addWidget(dfsEdit);
  dialogs::TDialogButtons b = dialogs::MakeDialogButtons(this, true, nullptr);
  lay->addLayout(b.Row);
}

void TFormEdit::SetText(const QString& Text) {
  dfsEdit->setText(Text);
  FOldText = Text;
}

QString TFormEdit::GetTextWithExt(const QString& Ext) const {
  return Q(TextWithExtension(S(dfsEdit->text()), S(Ext)));
}

// Escape and Cancel both end here, so a caller that ignores the dialog's result reads the old
// text.
void TFormEdit::reject() {
  dfsEdit->setText(FOldText);
  QDialog::reject();
}

// Gaining focus makes the current text the one to restore.
bool TFormEdit::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == dfsEdit && Event->type() == QEvent::FocusIn) {
    FOldText = dfsEdit->text();
  }
  return QDialog::eventFilter(Watched, Event);
}

} // namespace brimla::recorder
