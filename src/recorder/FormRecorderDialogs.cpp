/*
 * Builds the recorder's dialogs in code and moves values between their widgets and plain model
 * objects. The modal ones follow one path: the widgets are filled from the model, the dialog runs,
 * and the values are taken back once the user accepts. The options dialog also writes to its model
 * while open, when a named set is chosen or saved. The timer window is modeless: pickers and
 * buttons feed its model, the model reports back through OnChanged, and ShowState redraws the
 * window from it. Flags mark the time during which code, not the user, changes the widgets.
 */
#include "recorder/FormRecorderDialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"
#include "dialogs/DialogButtons.h"
#include "dialogs/Help.h"
#include "dialogs/OutputFolder.h"
#include "dialogs/PictureButton.h"
#include "formats/MPGTools.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/DeviceChoices.h"
#include "recorder/TrackCommands.h"

namespace brimla::recorder {

namespace {

QString Q(const std::string& S) {
  return QString::fromStdString(S);
}
std::string S(const QString& Q) {
  return Q.toStdString();
}

void Error(const std::string& Text) {
  platform::ShowMessageBox(platform::TMsgDlgType::mtError, Text);
}

// A label that checks its radio button or check box when clicked.
class TClickLabel : public QLabel {
public:
  TClickLabel(const QString& Text, std::function<void()> Click, QWidget* Parent = nullptr)
      : QLabel(Text, Parent), FClick(std::move(Click)) {}

protected:
  // Acts on the press itself and with whichever mouse button, as the event is not looked at. With
  // an empty function the label does nothing.
  void mousePressEvent(QMouseEvent*) override {
    if (FClick) {
      FClick();
    }
  }

private:
  std::function<void()> FClick;
};

// The name lets the widget be found from outside. The range is a wide default; callers whose model
// has its own maximum narrow it afterwards.
QSpinBox* Spin(QWidget* Parent, const char* Name) {
  auto* s = new QSpinBox(Parent);
  s->setObjectName(Name);
  s->setRange(0, 65535);
  return s;
}

// Day numbers and Qt's dates and times.
const QDate kDayZero(1899, 12, 30);

// Rounds down, so a time of day in Day does not matter: 45000.75 gives day 45000, which is
// 2023-03-15. Rounding down also keeps numbers before day zero on the right date: -0.25 belongs to
// day -1, 1899-12-29.
QDate DateOf(double Day) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(Day)));
}
// The reverse of DateOf for whole days: 1900-01-01 gives 2.0. The result has no fraction, since
// the time of day comes from FractionOf.
double DayOf(const QDate& D) {
  return static_cast<double>(kDayZero.daysTo(D));
}
// Hands on just the part after midnight, so 2.75 and 45000.75 give the same time. The result is in
// whole seconds.
QTime TimeOf(double Day) {
  const TDateTimeParts p = DecodeDateTime(Day - std::floor(Day));
  return QTime(p.Hour, p.Minute, p.Second);
}
// Milliseconds in T are not passed on, which matches the whole seconds of TimeOf.
double FractionOf(const QTime& T) {
  return EncodeTime(T.hour(), T.minute(), T.second());
}

} // namespace

dialogs::TPictureButton* MakeRecorderHelpButton(QWidget* Parent, const char* Topic) {
  auto* b =
      new dialogs::TPictureButton(QDialog::tr("Help"), "help-contents", QStyle::SP_DialogHelpButton,
                                  QDialog::tr("Open the help page."), Parent);
  b->setObjectName("btnHelp");
  // Inside a dialog a push button is otherwise an auto-default one, and Enter could then open the
  // help page.
  b->setAutoDefault(false);
  // Topic must not be null, because a std::string is built from it; Buttons tests this before it
  // calls. The handler keeps its own copy of the text.
  const std::string topic = Topic;
  QObject::connect(b, &QPushButton::clicked, Parent,
                   [topic] { dialogs::OpenHelpTopic(topic, "recorder"); });
  return b;
}

namespace {
// OK, Cancel and the recorder's Help in one row.
dialogs::TDialogButtons Buttons(QDialog* D, const char* Topic) {
  // Callers may connect or rename the returned buttons, but b.Help can be relied on only when a
  // Topic was given.
  dialogs::TDialogButtons b = dialogs::MakeDialogButtons(D, true, nullptr);
  if (Topic) {
    b.Help = MakeRecorderHelpButton(D, Topic);
    b.Row->addWidget(b.Help);
  }
  return b;
}
} // namespace

// --- Edit Track Name ------------------------------------------------------------------------

TFormEdit::TFormEdit(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormEdit");
  setWindowTitle("Edit Track Name");
  auto* lay = new QVBoxLayout(this);
  dfsEdit = new QLineEdit(this);
  dfsEdit->setObjectName("dfsEdit");
  dfsEdit->setMinimumWidth(320);
  // Lets eventFilter see when the field gets the focus, without a line edit class of its own.
  dfsEdit->installEventFilter(this);
  lay->addWidget(dfsEdit);
  dialogs::TDialogButtons b = dialogs::MakeDialogButtons(this, true, nullptr);
  lay->addLayout(b.Row);
}

// Sets the remembered text as well, so that a Cancel before the field ever had the focus still
// goes back to Text and not to an older value.
void TFormEdit::SetText(const QString& Text) {
  dfsEdit->setText(Text);
  FOldText = Text;
}

// Works on a copy of the text; the field itself keeps what the user typed.
QString TFormEdit::GetTextWithExt(const QString& Ext) const {
  return Q(TextWithExtension(S(dfsEdit->text()), S(Ext)));
}

// The old text goes back before the dialog closes, so whoever reads the field after Cancel or
// Escape does not get the abandoned edit.
void TFormEdit::reject() {
  dfsEdit->setText(FOldText);
  QDialog::reject();
}

// Takes a new snapshot at each focus-in, so reject returns to the text as it was when the field
// last got the focus. The event is watched here and not consumed; the field still handles it.
bool TFormEdit::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == dfsEdit && Event->type() == QEvent::FocusIn) {
    FOldText = dfsEdit->text();
  }
  return QDialog::eventFilter(Watched, Event);
}

// --- List of Track Names ------------------------------------------------------------------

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
    // A plain copy for the lambda to capture: before C++20 a structured binding such as rb cannot
    // be captured.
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
  dialogs::TDialogButtons b = Buttons(this, "::/Menus/tracknames.htm");
  lay->addLayout(b.Row);
  // One button is checked from the start, so the group has a choice even before Load. It is the
  // same choice that Store falls back to.
  rbUseTheList->setChecked(true);
}

void TFormTrackNames::Load(const TTrackNamesModel& Model) {
  // The three buttons share a parent and so exclude each other. Qt ignores setChecked(false) on
  // the checked button of such a group; the one call with true moves the mark. Going from List to
  // None, the first call checks rbUseNone and clears rbUseTheList, and the other two change
  // nothing.
  rbUseNone->setChecked(Model.Use == TTrackNamesModel::TUse::None);
  rbUseDefault->setChecked(Model.Use == TTrackNamesModel::TUse::Default);
  rbUseTheList->setChecked(Model.Use == TTrackNamesModel::TUse::List);
  dfsDefaultName->setText(Q(Model.DefaultName));
  QStringList lines;
  for (const std::string& n : Model.TrackNames) {
    lines << Q(n);
  }
  // One name per line, so a name that holds a line break would come back from Store as two names.
  mTrackNames->setPlainText(lines.join('\n'));
}

// With neither of the first two buttons checked the choice is List, so Model.Use gets a value in
// each case. The old names are cleared first, because the lines are appended.
void TFormTrackNames::Store(TTrackNamesModel& Model) const {
  Model.Use = rbUseNone->isChecked()      ? TTrackNamesModel::TUse::None
              : rbUseDefault->isChecked() ? TTrackNamesModel::TUse::Default
                                          : TTrackNamesModel::TUse::List;
  Model.DefaultName = S(dfsDefaultName->text());
  Model.TrackNames.clear();
  const QString text = mTrackNames->toPlainText();
  // Splitting an empty text would give one empty name, so an empty box is kept apart and leaves
  // the list empty. Empty lines in a text do count: "A", an empty line and "B" give three names,
  // the second one empty, which keeps the later names at their positions.
  if (!text.isEmpty()) {
    for (const QString& l : text.split('\n')) {
      Model.TrackNames.push_back(S(l));
    }
  }
}

// On Cancel the model stays as it was and nothing is saved. On OK the model must be filled before
// SaveToKey, which works from the model and not from the widgets.
bool TFormTrackNames::Execute(TTrackNamesModel& Model) {
  Load(Model);
  if (exec() != QDialog::Accepted) {
    return false;
  }
  Store(Model);
  Model.SaveToKey(kMainKey);
  return true;
}

// --- General Options ----------------------------------------------------------------------

TFormRecorderOptions::TFormRecorderOptions(TRecorderOptionsModel& Model, QWidget* Parent)
    : QDialog(Parent), FModel(Model) {
  setObjectName("FormRecorderOptions");
  setWindowTitle("Brimla Audio Recorder - General Options");
  auto* lay = new QVBoxLayout(this);

  auto* limits = new QGroupBox("Limits", this);
  auto* g = new QGridLayout(limits);
  g->addWidget(new QLabel("Minimum", limits), 0, 1);
  g->addWidget(new QLabel("Maximum", limits), 0, 2);
  dfnMinNoiseGate = Spin(limits, "dfnMinNoiseGate");
  dfnMaxNoiseGate = Spin(limits, "dfnMaxNoiseGate");
  dfnMinTimeGate = Spin(limits, "dfnMinTimeGate");
  dfnMaxTimeGate = Spin(limits, "dfnMaxTimeGate");
  dfnMinSec = Spin(limits, "dfnMinSec");
  dfnMaxSec = Spin(limits, "dfnMaxSec");
  dfnMinMin = Spin(limits, "dfnMinMin");
  dfnMaxMin = Spin(limits, "dfnMaxMin");
  // Pairs each lower and upper box with its caption and unit. The units differ: the minimum track
  // length is in seconds, the maximal one in minutes, which matters to CheckMinMin and
  // CheckMaxSec.
  const struct {
    const char* Caption;
    QSpinBox* Min;
    QSpinBox* Max;
    const char* Unit;
  } rows[] = {{"Noise Gate", dfnMinNoiseGate, dfnMaxNoiseGate, ""},
              {"Time Gate", dfnMinTimeGate, dfnMaxTimeGate, "ms"},
              {"Minimum Track Length", dfnMinSec, dfnMaxSec, "s"},
              {"Maximal Track Length", dfnMinMin, dfnMaxMin, "min"}};
  // Row 0 holds the column headings. After the four rows r is 5, and the named limits go there; a
  // further entry in the table moves them down by itself.
  int r = 1;
  for (const auto& row : rows) {
    g->addWidget(new QLabel(row.Caption, limits), r, 0);
    g->addWidget(row.Min, r, 1);
    g->addWidget(row.Max, r, 2);
    g->addWidget(new QLabel(row.Unit, limits), r, 3);
    ++r;
  }
  auto* names = new QHBoxLayout;
  cbMaxMinNames = new QComboBox(limits);
  cbMaxMinNames->setObjectName("cbMaxMinNames");
  // Editable, so that a new name can be typed for Save As. NoInsert keeps Enter from adding the
  // typed text to the list, which Load fills from the model.
  cbMaxMinNames->setEditable(true);
  cbMaxMinNames->setInsertPolicy(QComboBox::NoInsert);
  cbMaxMinNames->setMinimumWidth(160);
  auto* pbSaveAs = new QPushButton("Save &As", limits);
  pbSaveAs->setObjectName("pbSaveAs");
  pbSaveAs->setAutoDefault(false);
  names->addWidget(new QLabel("Named limits", limits));
  names->addWidget(cbMaxMinNames, 1);
  names->addWidget(pbSaveAs);
  g->addLayout(names, r, 0, 1, 4);
  lay->addWidget(limits);

  // Where tracks begin: Auto Start's lead-in and where Auto Track cuts a pause.
  auto* splits = new QGroupBox("Splits", this);
  auto* sg = new QGridLayout(splits);
  dfnLeadIn = Spin(splits, "dfnLeadIn");
  // Narrower than the range Spin gave it, so the dialog cannot hand the model more than its own
  // maximum.
  dfnLeadIn->setRange(0, TRecorderOptionsModel::kMaxLeadInSec);
  cbSplitPauses = new QComboBox(splits);
  cbSplitPauses->setObjectName("cbSplitPauses");
  // The position in this list is the stored value: Store writes the index to SplitPauses and Load
  // selects by it. Reordering the texts would change the meaning of saved settings. Index 0 is
  // also the one that switches the pause's lead-in off.
  cbSplitPauses->addItems(
      {"when the pause is found", "in the middle of the pause", "just before the next sound"});
  dfnPauseLeadIn = Spin(splits, "dfnPauseLeadIn");
  dfnPauseLeadIn->setRange(0, TRecorderOptionsModel::kMaxPauseLeadInMs);
  dfnPauseLeadIn->setSingleStep(100);
  sg->addWidget(new QLabel("Lead-in before a track", splits), 0, 0);
  sg->addWidget(dfnLeadIn, 0, 1);
  sg->addWidget(new QLabel("s", splits), 0, 2);
  sg->addWidget(new QLabel("Split pauses", splits), 1, 0);
  sg->addWidget(cbSplitPauses, 1, 1, 1, 3);
  sg->addWidget(new QLabel("Lead-in before the next sound", splits), 2, 0);
  sg->addWidget(dfnPauseLeadIn, 2, 1);
  sg->addWidget(new QLabel("ms", splits), 2, 2);
  sg->setColumnStretch(3, 1);
  lay->addWidget(splits);
  // The pause's lead-in counts only where the cut waits for the next sound.
  connect(cbSplitPauses, &QComboBox::currentIndexChanged, this,
          [this](int Index) { dfnPauseLeadIn->setEnabled(Index != 0); });

  auto* format = new QGroupBox("Recording Format", this);
  auto* f = new QHBoxLayout(format);
  cbMode = new QComboBox(format);
  cbMode->setObjectName("cbMode");
  cbMode->addItems({"Mono", "Stereo"});
  cbBits = new QComboBox(format);
  cbBits->setObjectName("cbBits");
  cbBits->addItems({"16", "8"});
  cbSampleRate = new QComboBox(format);
  cbSampleRate->setObjectName("cbSampleRate");
  // Rates outside the list can be typed too. The value travels as text, with the comma as shown,
  // and not as a number.
  cbSampleRate->setEditable(true);
  cbSampleRate->setInsertPolicy(QComboBox::NoInsert);
  cbSampleRate->addItems({"11,025", "16,000", "22,050", "36,000", "44,100", "48,000"});
  auto* bmCDAudio = new QPushButton("CD Audio", format);
  bmCDAudio->setObjectName("bmCDAudio");
  bmCDAudio->setAutoDefault(false);
  f->addWidget(cbMode);
  f->addWidget(cbBits);
  f->addWidget(new QLabel("Bits", format));
  f->addWidget(cbSampleRate);
  f->addWidget(new QLabel("Hz", format));
  f->addStretch(1);
  f->addWidget(bmCDAudio);
  lay->addWidget(format);

  auto* folder = new QGroupBox("Output Folder", this);
  auto* d = new QHBoxLayout(folder);
  dfsDirectory = new QLineEdit(folder);
  dfsDirectory->setObjectName("dfsDirectory");
  dfsDirectory->setMinimumWidth(260);
  auto* pbBrowse = new QPushButton("&Browse...", folder);
  pbBrowse->setObjectName("lbSelectPath");
  pbBrowse->setAutoDefault(false);
  auto* pbCreateFolder = new QPushButton("&Create", folder);
  pbCreateFolder->setObjectName("pbCreateFolder");
  pbCreateFolder->setAutoDefault(false);
  d->addWidget(dfsDirectory, 1);
  d->addWidget(pbBrowse);
  d->addWidget(pbCreateFolder);
  lay->addWidget(folder);

  dialogs::TDialogButtons b = Buttons(this, "::/Menus/generaloptions.htm");
  lay->addLayout(b.Row);
  // Drops the connections from OK to this dialog that came with the button row, so that the click
  // is handled by pbOKClick, which saves before it accepts. This must come before the next line:
  // the lambda there also has this dialog as its receiver and would be dropped as well.
  disconnect(b.Ok, nullptr, this, nullptr);
  connect(b.Ok, &QPushButton::clicked, this, [this] { pbOKClick(); });
  connect(pbSaveAs, &QPushButton::clicked, this, [this] { pbSaveAsClick(); });
  connect(pbCreateFolder, &QPushButton::clicked, this, [this] { pbCreateFolderClick(); });
  connect(bmCDAudio, &QPushButton::clicked, this, [this] {
    // Changes just the three boxes; the model learns of it at the next Store.
    cbMode->setCurrentText("Stereo");
    cbBits->setCurrentText("16");
    cbSampleRate->setCurrentText("44,100");
  });
  connect(pbBrowse, &QPushButton::clicked, this, [this] {
    // Starts from the folder now in the field, even if it was typed and not yet stored. The field
    // changes only when the chooser is accepted.
    dialogs::TFormOutputFolder chooser(this);
    chooser.setWindowTitle("Output Folder");
    chooser.SetFolder(dfsDirectory->text());
    if (chooser.Execute()) {
      dfsDirectory->setText(chooser.Folder());
    }
  });
  // textActivated comes from a choice by the user and not from setCurrentText, so filling the box
  // in Load does not load a set.
  connect(cbMaxMinNames, &QComboBox::textActivated, this, [this](const QString& Name) {
    if (FLoading || Name.isEmpty()) {
      return;
    }
    // The order matters. Load refills the fields from the model, so what the user has typed must
    // be in the model first or it would be lost. LoadSet then puts the values of the named set
    // over it.
    Store();
    FModel.LoadSet(S(Name));
    Load();
  });
  // The warnings come once the user leaves the field, not at every digit.
  connect(dfnMinMin, &QSpinBox::editingFinished, this, [this] { CheckMinMin(); });
  // Both fields are watched because the warnings compare the two, and either can cause the
  // conflict.
  connect(dfnMaxSec, &QSpinBox::editingFinished, this, [this] { CheckMaxSec(); });
  dialogs::KeepEnterForOk(this, b.Ok);
}

// Fills the widgets from the model while FLoading is set. A spin box limits what it is given:
// 70000 in MinSec would show as 65535, and the next Store would put 65535 in the model.
void TFormRecorderOptions::Load() {
  FLoading = true;
  dfnMinNoiseGate->setValue(FModel.MinNoiseGate);
  dfnMaxNoiseGate->setValue(FModel.MaxNoiseGate);
  dfnMinTimeGate->setValue(FModel.MinTimeGateMSField);
  dfnMaxTimeGate->setValue(FModel.MaxTimeGateMSField);
  dfnMinSec->setValue(FModel.MinSec);
  dfnMaxSec->setValue(FModel.MaxSec);
  dfnMinMin->setValue(FModel.MinMin);
  dfnMaxMin->setValue(FModel.MaxMin);
  // cbMode and cbBits are not editable, so a text that is not among their items leaves the
  // selection as it was. cbSampleRate is editable and shows whatever text it gets.
  cbMode->setCurrentText(Q(FModel.Mode));
  cbBits->setCurrentText(Q(FModel.Bits));
  cbSampleRate->setCurrentText(Q(FModel.SampleRateText));
  dfsDirectory->setText(Q(FModel.Directory));
  dfnLeadIn->setValue(FModel.LeadInSec);
  cbSplitPauses->setCurrentIndex(FModel.SplitPauses);
  dfnPauseLeadIn->setValue(FModel.PauseLeadInMs);
  // Set here as well, because currentIndexChanged comes only when the index really changes. With
  // SplitPauses 0 and the box already at 0 there is no signal, and the field would stay enabled.
  dfnPauseLeadIn->setEnabled(FModel.SplitPauses != 0);
  // The old entries go first, since Load runs again after a set is chosen or saved and would
  // otherwise list the names twice.
  cbMaxMinNames->clear();
  for (const std::string& n : FModel.MaxMinNames) {
    cbMaxMinNames->addItem(Q(n));
  }
  // Must follow the filling: the first item added to an empty box becomes the current one and
  // would replace the name. A name that is not in the list is shown all the same.
  cbMaxMinNames->setCurrentText(Q(FModel.MaxMinName));
  FLoading = false;
}

// Copies the widgets into the model and saves nothing by itself; pbOKClick and pbSaveAsClick do
// that afterwards. The name typed in cbMaxMinNames goes along, and pbSaveAsClick takes the name of
// the new set from there.
void TFormRecorderOptions::Store() {
  FModel.MinNoiseGate = dfnMinNoiseGate->value();
  FModel.MaxNoiseGate = dfnMaxNoiseGate->value();
  FModel.MinTimeGateMSField = dfnMinTimeGate->value();
  FModel.MaxTimeGateMSField = dfnMaxTimeGate->value();
  FModel.MinSec = dfnMinSec->value();
  FModel.MaxSec = dfnMaxSec->value();
  FModel.MinMin = dfnMinMin->value();
  FModel.MaxMin = dfnMaxMin->value();
  FModel.Mode = S(cbMode->currentText());
  FModel.Bits = S(cbBits->currentText());
  FModel.SampleRateText = S(cbSampleRate->currentText());
  FModel.Directory = S(dfsDirectory->text());
  FModel.LeadInSec = dfnLeadIn->value();
  FModel.SplitPauses = cbSplitPauses->currentIndex();
  FModel.PauseLeadInMs = dfnPauseLeadIn->value();
  FModel.MaxMinName = S(cbMaxMinNames->currentText());
}

// A failed load is reported, but the dialog still opens with what the model then holds. True means
// that the user pressed OK; the saving has been tried by then, in pbOKClick.
bool TFormRecorderOptions::Execute() {
  std::string error;
  if (!FModel.LoadForDialog(kMainKey, &error)) {
    Error(error);
  }
  Load();
  return exec() == QDialog::Accepted;
}

// MakeDirectory answers with the error text, and an empty text means success. The folder comes
// from the field, so it works before Store has run.
bool TFormRecorderOptions::pbCreateFolderClick() {
  const std::string error = TRecorderOptionsModel::MakeDirectory(S(dfsDirectory->text()));
  if (!error.empty()) {
    Error(error);
  }
  return error.empty();
}

// Tries the folder, then takes the values, then saves. A failure in the folder or the saving shows
// its message and does not keep the dialog open, so Execute returns true after either.
void TFormRecorderOptions::pbOKClick() {
  pbCreateFolderClick();
  Store();
  std::string error;
  if (!FModel.SaveFromDialog(&error)) {
    Error(error);
  }
  accept();
}

// Store comes first, as it brings both the limits and the typed name into the model. After an
// error the fields stay as typed so the user can try another name. After success Load refreshes
// the list of names. The dialog stays open in both cases.
void TFormRecorderOptions::pbSaveAsClick() {
  Store();
  std::string error;
  if (!FModel.SaveAs(FModel.MaxMinName, &error)) {
    Error(error);
    return;
  }
  Load();
}

// Passes the lowest maximal length, in minutes, and the highest minimum length, in seconds; an
// empty answer means there is nothing to warn of. The values are left as they are, so the user may
// keep them.
void TFormRecorderOptions::CheckMinMin() {
  const std::string w = MinMinWarning(dfnMinMin->value(), dfnMaxSec->value());
  if (!w.empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtWarning, w);
  }
}

// Passes its arguments in the same order as CheckMinMin, minutes first, although here the seconds
// field was the one edited.
void TFormRecorderOptions::CheckMaxSec() {
  const std::string w = MaxSecWarning(dfnMinMin->value(), dfnMaxSec->value());
  if (!w.empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtWarning, w);
  }
}

// --- Devices ---------------------------------------------------------------------------------

TFormDevices::TFormDevices(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormDevices");
  setWindowTitle("Devices");
  auto* lay = new QGridLayout(this);
  cbRecDevices = new QComboBox(this);
  cbRecDevices->setObjectName("cbRecDevices");
  cbOutDevices = new QComboBox(this);
  cbOutDevices->setObjectName("cbOutDevices");
  for (QComboBox* c : {cbRecDevices, cbOutDevices}) {
    c->setMinimumWidth(340);
  }
  auto* l1 = new QLabel("&Recording Device", this);
  l1->setBuddy(cbRecDevices);
  auto* l2 = new QLabel("&Output Device", this);
  l2->setBuddy(cbOutDevices);
  lay->addWidget(l1, 0, 0);
  lay->addWidget(cbRecDevices, 1, 0);
  lay->addWidget(l2, 2, 0);
  lay->addWidget(cbOutDevices, 3, 0);
  dialogs::TDialogButtons b = Buttons(this, "::/External/devices.htm");
  // Replaces the names the button row came with. b.Help may be used below because a topic was
  // passed to Buttons.
  b.Ok->setObjectName("BMButton1");
  b.Cancel->setObjectName("BMButton2");
  b.Help->setObjectName("BMButton3");
  lay->addLayout(b.Row, 4, 0);
}

// Rebuilds both lists from the devices present now, and marks the one each object currently uses.
void TFormDevices::Fill(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out) {
  auto fill = [](QComboBox* Box, const std::vector<TDeviceChoice>& Choices, int64_t Current) {
    Box->clear();
    for (const TDeviceChoice& c : Choices) {
      // The Id goes along as item data, and Execute reads it back from there, so it need not work
      // out an Id from a row.
      Box->addItem(Q(c.Name), QVariant::fromValue<qlonglong>(c.Id));
    }
    // A device gone since it was chosen: the default device.
    const int64_t count = static_cast<int64_t>(Choices.size()) - 1;
    // Row 0 stands for Id -1, the default device, and device n is in row n + 1. With three choices
    // count is 2: Ids -1, 0 and 1 select rows 0, 1 and 2, while Id 2 is out of range and falls
    // back to row 0.
    const int index = Current >= -1 && Current < count ? static_cast<int>(Current + 1) : 0;
    Box->setCurrentIndex(index);
  };
  fill(cbRecDevices, DeviceChoices(In), In.GetDeviceID());
  fill(cbOutDevices, DeviceChoices(Out), Out.GetDeviceID());
}

// The lists are filled anew at each call, so devices added or removed since the last one are taken
// into account. Cancel leaves In and Out untouched.
bool TFormDevices::Execute(audio::TMMCustomWaveIn& In, audio::TMMWaveOut& Out) {
  Fill(In, Out);
  if (exec() != QDialog::Accepted) {
    return false;
  }
  In.SetDeviceID(cbRecDevices->currentData().toLongLong());
  Out.SetDeviceID(cbOutDevices->currentData().toLongLong());
  return true;
}

// --- Audio File Information ------------------------------------------------------------------

TFormAudioFileInfo::TFormAudioFileInfo(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormAudioFileInfo");
  setWindowTitle("Audio File Information");
  auto* lay = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  auto line = [this](const char* Name) {
    auto* e = new QLineEdit(this);
    e->setObjectName(Name);
    e->setMinimumWidth(280);
    return e;
  };
  auto check = [this](const char* Name) {
    auto* c = new QCheckBox(this);
    c->setObjectName(Name);
    c->setChecked(true);
    return c;
  };
  dfsArtist = line("dfsArtist");
  dfsAlbum = line("dfsAlbum");
  dfsName = line("dfsName");
  dfsPath = line("dfsPath");
  dfnYear = new QSpinBox(this);
  dfnYear->setObjectName("dfnYear");
  dfnYear->setRange(0, 9999);
  // A starting value that stays until Load or the user sets another year.
  dfnYear->setValue(2003);
  cbGenre = new QComboBox(this);
  cbGenre->setObjectName("cbGenre");
  cbGenre->setEditable(true);
  cbGenre->setInsertPolicy(QComboBox::NoInsert);
  for (int i = 0; i < formats::kGenreCount; ++i) {
    cbGenre->addItem(Q(formats::GenreName(i)));
  }
  // Adding the genres made the first one current. Clearing the text leaves the genre empty, and
  // Values reads the text and not the index.
  cbGenre->setCurrentText(QString());
  cbArtistOn = check("cbArtistOn");
  cbAlbumOn = check("cbAlbumOn");
  cbNameOn = check("cbNameOn");
  cbYearOn = check("cbYearOn");
  cbGenreOn = check("cbGenreOn");
  cbPathOn = check("cbPathOn");
  auto* pbOpenFile = new QPushButton("...", this);
  pbOpenFile->setObjectName("pbOpenFile");
  pbOpenFile->setAutoDefault(false);
  pbOpenFile->setToolTip("Choose the folder");
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(dfsPath, 1);
  pathRow->addWidget(pbOpenFile);
  const struct {
    const char* Caption;
    QCheckBox* On;
  } rows[] = {{"Artist", cbArtistOn}, {"Album", cbAlbumOn}, {"Name", cbNameOn},
              {"Year", cbYearOn},     {"Genre", cbGenreOn}, {"Path", cbPathOn}};
  // Goes in step with rows above: same order, six entries each. The null entry marks the path,
  // whose cell takes a layout with the field and its button instead of a single widget.
  QWidget* fields[] = {dfsArtist, dfsAlbum, dfsName, dfnYear, cbGenre, nullptr};
  for (int r = 0; r < 6; ++r) {
    g->addWidget(rows[r].On, r, 0);
    g->addWidget(new QLabel(rows[r].Caption, this), r, 1);
    if (fields[r]) {
      g->addWidget(fields[r], r, 2);
    } else {
      g->addLayout(pathRow, r, 2);
    }
  }
  g->setColumnStretch(2, 1);
  lay->addLayout(g);
  dialogs::TDialogButtons b = Buttons(this, "::/Menus/audiosource.htm");
  lay->addLayout(b.Row);
  connect(pbOpenFile, &QPushButton::clicked, this, [this] {
    const std::string path = S(dfsPath->text());
    // The folder is created before the chooser opens, so a typed path that does not exist yet can
    // be its starting point. With an empty field nothing is created.
    if (!path.empty()) {
      platform::CreateFolders(path);
    }
    dialogs::TFormOutputFolder chooser(this);
    chooser.setWindowTitle("Output Folder");
    chooser.SetFolder(dfsPath->text());
    if (chooser.Execute()) {
      dfsPath->setText(chooser.Folder());
    }
  });
}

// The year is limited to the range of its box, 0 to 9999. A genre that is not in the list is shown
// as it is, since the box is editable.
void TFormAudioFileInfo::Load(const TAudioFileInfoModel& V) {
  dfsArtist->setText(Q(V.Artist));
  dfsAlbum->setText(Q(V.Album));
  dfsName->setText(Q(V.Name));
  dfnYear->setValue(V.Year);
  cbGenre->setCurrentText(Q(V.Genre));
  dfsPath->setText(Q(V.Path));
  cbArtistOn->setChecked(V.ArtistOn);
  cbAlbumOn->setChecked(V.AlbumOn);
  cbNameOn->setChecked(V.NameOn);
  cbYearOn->setChecked(V.YearOn);
  cbGenreOn->setChecked(V.GenreOn);
  cbPathOn->setChecked(V.PathOn);
}

// Builds a new model from the widgets and leaves the one given to Load alone. A text is returned
// even when its check box is off, so switching an entry off does not lose what was typed; the
// reader must look at the On flags.
TAudioFileInfoModel TFormAudioFileInfo::Values() const {
  TAudioFileInfoModel v;
  v.Artist = S(dfsArtist->text());
  v.Album = S(dfsAlbum->text());
  v.Name = S(dfsName->text());
  v.Year = dfnYear->value();
  v.Genre = S(cbGenre->currentText());
  v.Path = S(dfsPath->text());
  v.ArtistOn = cbArtistOn->isChecked();
  v.AlbumOn = cbAlbumOn->isChecked();
  v.NameOn = cbNameOn->isChecked();
  v.YearOn = cbYearOn->isChecked();
  v.GenreOn = cbGenreOn->isChecked();
  v.PathOn = cbPathOn->isChecked();
  return v;
}

// --- Timer Recording --------------------------------------------------------------------------

namespace {

// A date or time picker that takes typed digits at once, as pickers do on
// the desktop the program comes from: the field under the cursor is
// selected, so a digit replaces it instead of being refused as a third
// digit, and a field typed full moves on to the next one.
template <class Base>
class TTypedPicker : public Base {
public:
  using Base::Base;

protected:
  // The base class runs first because it may choose the current section when the focus arrives;
  // selecting before that could mark the wrong field.
  void focusInEvent(QFocusEvent* E) override {
    Base::focusInEvent(E);
    SelectField();
  }
  // The click has placed the cursor by now, so the current section is the one under the mouse.
  void mouseReleaseEvent(QMouseEvent* E) override {
    Base::mouseReleaseEvent(E);
    SelectField();
  }
  void keyPressEvent(QKeyEvent* E) override {
    const bool digit = E->text().size() == 1 && E->text()[0].isDigit();
    if (!digit) {
      // Other keys end a run of digits, so the next digit starts the field afresh.
      FTyped = 0;
      Base::keyPressEvent(E);
      // These keys can move to another section, and the one reached is selected whole so that
      // typing replaces it.
      if (E->key() == Qt::Key_Left || E->key() == Qt::Key_Right || E->key() == Qt::Key_Tab) {
        SelectField();
      }
      return;
    }
    if (FTyped == 0) {
      SelectField();
    }
    // Both are read before the base class handles the key. The digit may replace the selected text
    // and so shorten it, and the editor may move on, which the comparison with the old section
    // below detects.
    const int width = static_cast<int>(this->sectionText(this->currentSection()).size());
    const int section = this->currentSectionIndex();
    Base::keyPressEvent(E);
    if (this->currentSectionIndex() != section) {
      SelectField(); // the editor moved on by itself: the field could take no more
      return;
    }
    // Typing 0 and 7 into a two-digit hour: the count goes to 1, then to 2, which reaches the
    // width, so the minutes get selected. The lower bound of 2 keeps a field that shows a single
    // character from moving on after one digit. In the last section there is no next one; it is
    // selected again, and a further digit starts it over.
    if (++FTyped >= std::max(2, width)) {
      FTyped = 0;
      if (this->currentSectionIndex() + 1 < this->sectionCount()) {
        this->setCurrentSectionIndex(this->currentSectionIndex() + 1);
      }
      SelectField();
    }
  }

private:
  // Resets the count together with the selection, as the two belong together: a selected field has
  // no typed digits yet.
  void SelectField() {
    FTyped = 0;
    this->setSelectedSection(this->currentSection());
  }
  // Digits typed into the current field since it was last selected; 0 means that the next digit
  // replaces the field.
  int FTyped = 0;
};

} // namespace

TFormAudioTimer::TFormAudioTimer(TFormAudioRecorderMain* Main, QWidget* Parent)
    : QDialog(Parent), FModel(Main) {
  setObjectName("FormAudioTimer");
  setWindowTitle(kTimerCaption);
  // The window stays open beside the main window, so its model can change while it is visible.
  setModal(false);
  auto* lay = new QVBoxLayout(this);
  auto* g = new QGridLayout;
  // The labels go to the model and not to the check box; ShowState later sets the box from
  // FModel.TimerOn.
  auto toggle = [this] { FModel.cbTimerOnClick(); };
  auto* title = new TClickLabel("Timer Recording", toggle, this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  g->addWidget(title, 0, 0, 1, 3);
  g->addWidget(new TClickLabel("Date", toggle, this), 1, 1);
  g->addWidget(new TClickLabel("Time", toggle, this), 1, 2);
  // Keeps the pickers within the day numbers from zero to kLastDayNumber, so DayOf does not give a
  // negative day.
  const QDate first = kDayZero, last = kDayZero.addDays(static_cast<qint64>(kLastDayNumber));
  auto date = [&](const char* Name) {
    QDateEdit* d = new TTypedPicker<QDateEdit>(this);
    d->setObjectName(Name);
    d->setCalendarPopup(true);
    d->setDateRange(first, last);
    d->setDisplayFormat("yyyy-MM-dd");
    return d;
  };
  auto time = [this](const char* Name) {
    QTimeEdit* t = new TTypedPicker<QTimeEdit>(this);
    t->setObjectName(Name);
    t->setDisplayFormat("HH:mm:ss");
    return t;
  };
  dtpStartDate = date("dtpStartDate");
  dtpStopDate = date("dtpStopDate");
  dtpStartTime = time("dtpStartTime");
  dtpStopTime = time("dtpStopTime");
  lblCurrentDateTime = new QLabel(this);
  lblStartTime = new QLabel(this);
  lblStopTime = new QLabel(this);
  lblCurrentDateTime->setObjectName("lblCurrentDateTime");
  lblStartTime->setObjectName("lblStartTime");
  lblStopTime->setObjectName("lblStopTime");
  for (QLabel* l : {lblCurrentDateTime, lblStartTime, lblStopTime}) {
    l->setMinimumWidth(150);
  }
  g->addWidget(new TClickLabel("Start", toggle, this), 2, 0);
  g->addWidget(dtpStartDate, 2, 1);
  g->addWidget(dtpStartTime, 2, 2);
  g->addWidget(lblStartTime, 2, 3);
  g->addWidget(new TClickLabel("Stop", toggle, this), 3, 0);
  g->addWidget(dtpStopDate, 3, 1);
  g->addWidget(dtpStopTime, 3, 2);
  g->addWidget(lblStopTime, 3, 3);
  g->addWidget(new TClickLabel("Now", toggle, this), 4, 0);
  g->addWidget(lblCurrentDateTime, 4, 3);
  lay->addLayout(g);

  cbTimerOn = new QCheckBox(this);
  cbTimerOn->setObjectName("cbTimerOn");
  lay->addWidget(cbTimerOn);
  auto* formats = new QGridLayout;
  rbEUDateFormat = new QRadioButton(this);
  rbUSDateFormat = new QRadioButton(this);
  rbEUDateFormat->setObjectName("rbEUDateFormat");
  rbUSDateFormat->setObjectName("rbUSDateFormat");
  formats->addWidget(rbEUDateFormat, 0, 0);
  // Flipping works as a plain choice here: on the unchecked button it checks it, and on the
  // checked one Qt ignores the call, because one of the two exclusive buttons must stay on.
  formats->addWidget(new TClickLabel(
                         "YYYY-MM-DD HH:MM:SS",
                         [this] { rbEUDateFormat->setChecked(!rbEUDateFormat->isChecked()); },
                         this),
                     0, 1);
  formats->addWidget(rbUSDateFormat, 1, 0);
  formats->addWidget(new TClickLabel(
                         "MM/DD/YYYY HH:MM:SS",
                         [this] { rbUSDateFormat->setChecked(!rbUSDateFormat->isChecked()); },
                         this),
                     1, 1);
  formats->setColumnStretch(1, 1);
  lay->addLayout(formats);

  auto* buttons = new QHBoxLayout;
  auto* pbRecord = new dialogs::TPictureButton("Record", "media-record", QStyle::SP_DialogYesButton,
                                               "Start recording now", this);
  pbRecord->setObjectName("pbRecord");
  auto* pbStop = new dialogs::TPictureButton("Stop", "media-playback-stop", QStyle::SP_MediaStop,
                                             "Stop the recording and switch the timer off", this);
  pbStop->setObjectName("pbStop");
  auto* pbDirectory =
      new dialogs::TPictureButton("Options", "folder", QStyle::SP_DirIcon, "General Options", this);
  pbDirectory->setObjectName("pbDirectory");
  auto* help = MakeRecorderHelpButton(this, "::/Menus/timer.htm");
  help->setObjectName("BMButton1");
  for (QPushButton* b : {static_cast<QPushButton*>(pbRecord), static_cast<QPushButton*>(pbStop),
                         static_cast<QPushButton*>(pbDirectory), static_cast<QPushButton*>(help)}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  lay->addLayout(buttons);

  // Sets the pace alone. Both timers are started and stopped in ShowState, which follows the
  // model's flags.
  Timer.setInterval(1000);
  CurrentTime.setInterval(1000);
  connect(&Timer, &QTimer::timeout, this, [this] { FModel.TimerTimer(); });
  connect(&CurrentTime, &QTimer::timeout, this, [this] { FModel.CurrentTimeTimer(); });
  connect(pbRecord, &QPushButton::clicked, this, [this] { FModel.pbRecordClick(); });
  connect(pbStop, &QPushButton::clicked, this, [this] { FModel.pbStopClick(); });
  connect(pbDirectory, &QPushButton::clicked, this, [this] { FModel.pbDirectoryClick(); });
  // Uses clicked, which setChecked does not emit, so ShowState can set the box without coming back
  // here. The pickers are taken first, so the timer is switched with the dates and times the user
  // sees.
  connect(cbTimerOn, &QCheckBox::clicked, this, [this](bool On) {
    TakePickers();
    FModel.SetTimerOn(On);
  });
  // One connection serves both formats, since the two buttons exclude each other: checking the US
  // one switches this one off and passes false. Unlike clicked, toggled also comes from
  // setChecked, hence the test of FShowing.
  connect(rbEUDateFormat, &QRadioButton::toggled, this, [this](bool On) {
    if (!FShowing) {
      FModel.SetEUFormat(On);
    }
  });
  for (QDateTimeEdit* e : std::initializer_list<QDateTimeEdit*>{dtpStartDate, dtpStartTime,
                                                                dtpStopDate, dtpStopTime}) {
    connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
      // Without this test ShowState would disturb itself. Setting the start date would land here,
      // and TakePickers would write the old stop date, still in its picker, over the new one in
      // the model.
      if (!FShowing) {
        TakePickers();
        ShowState();
      }
    });
  }
  // Connected once the widgets exist, because ShowState uses nearly all of them. The call after it
  // gives the window its first contents.
  FModel.OnChanged = [this] { ShowState(); };
  ShowState();
}

// Each moment is split over two pickers: the whole day comes from the date picker and the fraction
// from the time picker. The unused half of either picker is ignored.
void TFormAudioTimer::TakePickers() {
  FModel.SetStart(DayOf(dtpStartDate->date()), FractionOf(dtpStartTime->time()));
  FModel.SetStop(DayOf(dtpStopDate->date()), FractionOf(dtpStopTime->time()));
}

void TFormAudioTimer::ShowState() {
  FShowing = true;
  // The picker being typed into keeps what the user typed; its value is
  // the model's already.
  auto show = [](QDateTimeEdit* E, const QDateTime& V) {
    // Equal values are skipped, so a redraw leaves a picker alone when nothing changed for it.
    if (!E->hasFocus() && E->dateTime() != V) {
      E->setDateTime(V);
    }
  };
  // A picker holds a full date and time but shows one half. The hidden half is filled with the
  // picker's own value, so the comparison in show depends on the visible half alone.
  show(dtpStartDate, QDateTime(DateOf(FModel.StartDate), dtpStartDate->time()));
  show(dtpStartTime, QDateTime(dtpStartTime->date(), TimeOf(FModel.StartTime)));
  show(dtpStopDate, QDateTime(DateOf(FModel.StopDate), dtpStopDate->time()));
  show(dtpStopTime, QDateTime(dtpStopTime->date(), TimeOf(FModel.StopTime)));
  // The pickers show their dates in the chosen format too.
  const QString dates = FModel.EUFormat ? "yyyy-MM-dd" : "MM/dd/yyyy";
  for (QDateEdit* d : {dtpStartDate, dtpStopDate}) {
    // Setting a format makes the picker rebuild its sections, so it is done just when the format
    // changes and not at each redraw.
    if (d->displayFormat() != dates) {
      d->setDisplayFormat(dates);
    }
  }
  cbTimerOn->setChecked(FModel.TimerOn);
  cbTimerOn->setText(Q(FModel.cbTimerOnCaption()));
  // When the format changes to US, Qt ignores the first call, as the checked button cannot be
  // cleared directly; the second call checks the other button and so clears this one. The toggled
  // signal that results is held back by FShowing.
  rbEUDateFormat->setChecked(FModel.EUFormat);
  rbUSDateFormat->setChecked(!FModel.EUFormat);
  lblCurrentDateTime->setText(Q(FModel.lblCurrentDateTime));
  lblStartTime->setText(Q(FModel.lblStartTime));
  lblStopTime->setText(Q(FModel.lblStopTime));
  // Compared first, because start on a running timer begins its second anew. Redraws that come
  // more often than once a second would then keep it from ever firing.
  if (FModel.TimerEnabled != Timer.isActive()) {
    FModel.TimerEnabled ? Timer.start() : Timer.stop();
  }
  if (FModel.CurrentTimeEnabled != CurrentTime.isActive()) {
    FModel.CurrentTimeEnabled ? CurrentTime.start() : CurrentTime.stop();
  }
  // Cleared last, after the widgets are set; from here on changes in them count as the user's
  // again.
  FShowing = false;
}

} // namespace brimla::recorder
