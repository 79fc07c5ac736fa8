/*
 * Lays out the General Options fields and moves their values between the widgets and a
 * TRecorderOptionsModel held by reference. Execute has the model load its key, Load fills the
 * fields, and the dialog then runs modally until OK stores them and asks the model to save.
 * Picking or saving a named set goes through the same pair: Store first, then the model's own
 * action, then Load to show the result. The model therefore sees edits only when Store runs, and
 * code that calls the model must store beforehand or act on old values.
 */
#include "recorder/FormRecorderOptions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "dialogs/OutputFolder.h"
#include "platform/MessageBox.h"
#include "recorder/AudioRecorderMain.h"
#include "recorder/FormRecorderDialogParts.h"
#include "recorder/TrackCommands.h"

namespace brimla::recorder {

namespace {

QSpinBox* Spin(QWidget* Parent, const char* Name) {
  auto* s = new QSpinBox(Parent);
  s->setObjectName(Name);
  // QSpinBox clamps what it is given. A model value of 70000 would show as 65535, and the next
  // Store would write 65535 back to the model.
  s->setRange(0, 65535);
  return s;
}

} // namespace

// The model is kept by reference and must outlive the dialog. The constructor reads no values from
// it, so the fields hold widget defaults until Load runs.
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
  // One entry for each grid row, pairing the lower and upper limit with the unit shown beside
  // them. The unit is only a caption; the values are stored as typed, without conversion.
  const struct {
    const char* Caption;
    QSpinBox* Min;
    QSpinBox* Max;
    const char* Unit;
  } rows[] = {{"Noise Gate", dfnMinNoiseGate, dfnMaxNoiseGate, ""},
              {"Time Gate", dfnMinTimeGate, dfnMaxTimeGate, "ms"},
              {"Minimum Track Length", dfnMinSec, dfnMaxSec, "s"},
              {"Maximal Track Length", dfnMinMin, dfnMaxMin, "min"}};
  // Row 0 holds the Minimum and Maximum headings, so the limits start at row 1. After the four
  // entries r is 5, the row the named limits take below.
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
  cbMaxMinNames->setEditable(true);
  // A name typed and confirmed with Enter is not added to the list by the widget. The entries come
  // only from the model's names, which Load puts in.
  cbMaxMinNames->setInsertPolicy(QComboBox::NoInsert);
  cbMaxMinNames->setMinimumWidth(160);
  auto* pbSaveAs = new QPushButton("Save &As", limits);
  pbSaveAs->setObjectName("pbSaveAs");
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field could
  // then press this one instead of OK.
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
  // Replaces the general range set by Spin with the model's own bound, so the field cannot hold a
  // lead-in above it.
  dfnLeadIn->setRange(0, TRecorderOptionsModel::kMaxLeadInSec);
  cbSplitPauses = new QComboBox(splits);
  cbSplitPauses->setObjectName("cbSplitPauses");
  // The position of an entry is the value kept in the model's SplitPauses, and index 0 also
  // switches off the lead-in field below. Reordering these texts or inserting one changes what a
  // stored number means.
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
  cbSampleRate->setEditable(true);
  cbSampleRate->setInsertPolicy(QComboBox::NoInsert);
  // The rates are passed on as text, thousands comma included, and the model receives that text
  // unparsed. As the box is editable, a rate outside this list can be typed too.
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

  dialogs::TDialogButtons b = RecorderButtons(this, "::/Menus/generaloptions.htm");
  lay->addLayout(b.Row);
  // Drops every connection from OK to this dialog, so that pbOKClick alone decides when to accept.
  // This has to come before the connect below, since a later call would remove that connection as
  // well.
  disconnect(b.Ok, nullptr, this, nullptr);
  connect(b.Ok, &QPushButton::clicked, this, [this] { pbOKClick(); });
  connect(pbSaveAs, &QPushButton::clicked, this, [this] { pbSaveAsClick(); });
  connect(pbCreateFolder, &QPushButton::clicked, this, [this] { pbCreateFolderClick(); });
  // Sets the three format fields only; the model learns of the change at the next Store. The texts
  // must match the entries above, because the boxes for mode and bits are not editable and ignore
  // a text they don't have.
  connect(bmCDAudio, &QPushButton::clicked, this, [this] {
    cbMode->setCurrentText("Stereo");
    cbBits->setCurrentText("16");
    cbSampleRate->setCurrentText("44,100");
  });
  // The chooser starts from the folder now in the field, typed or loaded. Cancelling it leaves the
  // field as it was.
  connect(pbBrowse, &QPushButton::clicked, this, [this] {
    dialogs::TFormOutputFolder chooser(this);
    chooser.setWindowTitle("Output Folder");
    chooser.SetFolder(dfsDirectory->text());
    if (chooser.Execute()) {
      dfsDirectory->setText(chooser.Folder());
    }
  });
  // Store comes first because Load refills every field from the model: without it an edit made in
  // another field would fall back to the model's older value. An empty name is ignored, as it
  // names no set.
  connect(cbMaxMinNames, &QComboBox::textActivated, this, [this](const QString& Name) {
    if (FLoading || Name.isEmpty()) {
      return;
    }
    Store();
    FModel.LoadSet(S(Name));
    Load();
  });
  // The warnings come once the user leaves the field, not at every digit.
  connect(dfnMinMin, &QSpinBox::editingFinished, this, [this] { CheckMinMin(); });
  connect(dfnMaxSec, &QSpinBox::editingFinished, this, [this] { CheckMaxSec(); });
  dialogs::KeepEnterForOk(this, b.Ok);
}

// Fills every field from the model, dropping whatever was typed since the last Store. FLoading is
// up meanwhile, which keeps the named-set handler from storing half-filled fields.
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
  cbMode->setCurrentText(Q(FModel.Mode));
  cbBits->setCurrentText(Q(FModel.Bits));
  cbSampleRate->setCurrentText(Q(FModel.SampleRateText));
  dfsDirectory->setText(Q(FModel.Directory));
  dfnLeadIn->setValue(FModel.LeadInSec);
  cbSplitPauses->setCurrentIndex(FModel.SplitPauses);
  dfnPauseLeadIn->setValue(FModel.PauseLeadInMs);
  // Set here as well, because the combo box signals only a change of index. It starts at index 0,
  // so loading 0 into a new dialog sends no signal and the field would stay enabled.
  dfnPauseLeadIn->setEnabled(FModel.SplitPauses != 0);
  // Clearing an editable box also empties its text, and adding entries can select the first one.
  // The current name is therefore set last, and it shows even when the list does not have it.
  cbMaxMinNames->clear();
  for (const std::string& n : FModel.MaxMinNames) {
    cbMaxMinNames->addItem(Q(n));
  }
  cbMaxMinNames->setCurrentText(Q(FModel.MaxMinName));
  FLoading = false;
}

// Copies the fields as they stand, without comparing minimum and maximum. Of the named limits only
// the current text goes back; the list of names belongs to the model.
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

// A failed load is reported, and the dialog still opens with what the model then holds.
bool TFormRecorderOptions::Execute() {
  std::string error;
  if (!FModel.LoadForDialog(kMainKey, &error)) {
    ShowError(error);
  }
  Load();
  return exec() == QDialog::Accepted;
}

// MakeDirectory answers with an error text, empty on success, which becomes the result here. It
// works on the field's text, so a folder just typed can be created before anything is stored.
bool TFormRecorderOptions::pbCreateFolderClick() {
  const std::string error = TRecorderOptionsModel::MakeDirectory(S(dfsDirectory->text()));
  if (!error.empty()) {
    ShowError(error);
  }
  return error.empty();
}

// Runs in place of the plain accept. The fields must be in the model before SaveFromDialog, which
// is handed nothing but the error string; accept then makes Execute return true.
void TFormRecorderOptions::pbOKClick() {
  pbCreateFolderClick();
  Store();
  std::string error;
  if (!FModel.SaveFromDialog(&error)) {
    ShowError(error);
  }
  accept();
}

// Store carries the typed name into MaxMinName, which is then the name to save under. After an
// error the fields stay as typed for another try; after success Load rebuilds the list of names
// from the model.
void TFormRecorderOptions::pbSaveAsClick() {
  Store();
  std::string error;
  if (!FModel.SaveAs(FModel.MaxMinName, &error)) {
    ShowError(error);
    return;
  }
  Load();
}

// Compares the smallest allowed maximal length, in minutes, with the largest allowed minimum
// length, in seconds; both go over unconverted. An empty text means no warning, and a warning
// leaves the value in place.
void TFormRecorderOptions::CheckMinMin() {
  const std::string w = MinMinWarning(dfnMinMin->value(), dfnMaxSec->value());
  if (!w.empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtWarning, w);
  }
}

// The same two fields seen from the other side, so that the pair is checked whichever of them was
// edited last.
void TFormRecorderOptions::CheckMaxSec() {
  const std::string w = MaxSecWarning(dfnMinMin->value(), dfnMaxSec->value());
  if (!w.empty()) {
    platform::ShowMessageBox(platform::TMsgDlgType::mtWarning, w);
  }
}

} // namespace brimla::recorder
