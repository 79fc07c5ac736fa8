/*
 * Shows how tracks get their names: none, a default name, or a list with one name per line.
 * Execute copies the model into the fields, runs the dialog, and only after OK copies them back
 * and saves the model under the main key. Cancelling leaves the caller's model untouched.
 */
#include "recorder/FormTrackNames.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/FormRecorderDialogParts.h"

namespace brimla::recorder {

TFormTrackNames::TFormTrackNames(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormTrackNames");
  setWindowTitle("List of Track Names");
  auto* lay = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  rbUseNone = new QRadioButton(this);
  rbUseDefault = new QRadioButton(this);
  rbUseTheList = new QRadioButton(this);
  rbUseNone->setObjectName("rbUseNone");
  rbUseDefault->setObjectName("rbUseDefault");
  rbUseTheList->setObjectName("rbUseTheList");
  int r = 0;
  for (auto [rb, text] : {std::pair{rbUseNone, "Use none"}, std::pair{rbUseDefault, "Use default"},
                          std::pair{rbUseTheList, "Use the list"}}) {
    grid->addWidget(rb, r, 0);
    // Gives each label's handler its own pointer by value; a structured binding cannot be captured
    // by a lambda before C++20.
    QRadioButton* target = rb;
    grid->addWidget(new TClickLabel(
                        text, [target] { target->setChecked(true); }, this),
                    r, 1);
    ++r;
  }
  grid->setColumnStretch(1, 1);
  lay->addLayout(grid);
  lay->addWidget(new QLabel("Default", this));
  dfsDefaultName = new QLineEdit(this);
  dfsDefaultName->setObjectName("dfsDefaultName");
  lay->addWidget(dfsDefaultName);
  lay->addWidget(new QLabel("Track Names", this));
  mTrackNames = new QPlainTextEdit(this);
  mTrackNames->setObjectName("mTrackNames");
  mTrackNames->setMinimumSize(300, 200);
  lay->addWidget(mTrackNames, 1);
  dialogs::TDialogButtons b = RecorderButtons(this, "::/Menus/tracknames.htm");
  lay->addLayout(b.Row);
  // Makes sure one choice is on even before Load has run.
  rbUseTheList->setChecked(true);
}

void TFormTrackNames::Load(const TTrackNamesModel& Model) {
  // The buttons exclude one another, so checking the right one clears the others, and the order of
  // these three calls does not matter.
  rbUseNone->setChecked(Model.Use == TTrackNamesModel::TUse::None);
  rbUseDefault->setChecked(Model.Use == TTrackNamesModel::TUse::Default);
  rbUseTheList->setChecked(Model.Use == TTrackNamesModel::TUse::List);
  dfsDefaultName->setText(Q(Model.DefaultName));
  QStringList lines;
  for (const std::string& n : Model.TrackNames) {
    lines << Q(n);
  }
  mTrackNames->setPlainText(lines.join('\n'));
}

void TFormTrackNames::Store(TTrackNamesModel& Model) const {
  // The list is the fallback when neither of the other buttons is checked.
  Model.Use = rbUseNone->isChecked()      ? TTrackNamesModel::TUse::None
              : rbUseDefault->isChecked() ? TTrackNamesModel::TUse::Default
                                          : TTrackNamesModel::TUse::List;
  Model.DefaultName = S(dfsDefaultName->text());
  Model.TrackNames.clear();
  const QString text = mTrackNames->toPlainText();
  // Splitting an empty text would yield one empty name instead of none. Blank lines within the
  // text are kept: "A", a blank and "B" give three entries, so later names keep their positions.
  if (!text.isEmpty()) {
    for (const QString& l : text.split('\n')) {
      Model.TrackNames.push_back(S(l));
    }
  }
}

bool TFormTrackNames::Execute(TTrackNamesModel& Model) {
  Load(Model);
  if (exec() != QDialog::Accepted) {
    return false;
  }
  Store(Model);
  Model.SaveToKey(kMainKey);
  return true;
}

} // namespace brimla::recorder
