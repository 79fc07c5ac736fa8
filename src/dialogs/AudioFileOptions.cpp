/*
 * Edits one track entry through a form, keeping the caller's data unchanged until OK. Execute
 * copies the entry and the encoder record, Load fills the fields, and the MP3 settings button
 * changes only the copies. On OK the format, encoder and settings come from the working copy,
 * while the other values come from the fields through Store. On Cancel the copies are simply
 * dropped, so nothing has to be undone.
 */
#include "dialogs/AudioFileOptions.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "dialogs/ListColors.h"
#include "formats/MPGTools.h"

namespace brimla::dialogs {

namespace {

QString Q(const std::string& S) {
  return QString::fromStdString(S);
}

std::string S(const QLineEdit* E) {
  return E->text().toStdString();
}

// A working copy of Entry with everything "MP3 Settings..." may change.
std::unique_ptr<formats::TM3UData> CopyOf(const formats::TM3UData& Entry) {
  std::unique_ptr<formats::TM3UData> copy = Entry.Clone();
  // Comment and settings are set explicitly, so the copy has them whatever Clone itself carries
  // over.
  copy->SetComment(Entry.Comment());
  formats::EncoderSettings settings{};
  Entry.GetSettings(settings);
  copy->SetSettings(settings);
  return copy;
}

} // namespace

TFormAudioFileOptions::TFormAudioFileOptions(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(tr("Audio File Options"));

  auto line = [this](const char* Name, bool ReadOnly = false) {
    auto* e = new QLineEdit(this);
    e->setObjectName(Name);
    e->setReadOnly(ReadOnly);
    return e;
  };
  edArtist = line("edArtist");
  edAlbum = line("edAlbum");
  edTitle = line("edTitle");
  edYear = line("edYear");
  // ID3v1 keeps four characters of year.
  edYear->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d{0,4}"), edYear));
  cbGenre = new QComboBox(this);
  cbGenre->setObjectName("cbGenre");
  cbGenre->setEditable(true);
  // The user may type a genre that is not in the list; it is used as text and not added to the
  // choices.
  cbGenre->setInsertPolicy(QComboBox::NoInsert);
  for (int n = 0; n < formats::kGenreCount; ++n) {
    cbGenre->addItem(Q(formats::GenreName(n)));
  }
  edPath = line("edPath");
  pbBrowse = new QPushButton(tr("Browse..."), this);
  pbBrowse->setObjectName("pbBrowse");
  edComment = line("edComment");
  edFormat = line("edFormat", true);
  edEncoder = line("edEncoder", true);
  pbSettings = new QPushButton(tr("MP3 Settings..."), this);
  pbSettings->setObjectName("pbSettings");
  lblMultiSelect = new QLabel(tr("Several tracks are selected: the changes go to every selected "
                                 "track; the file name (title) stays per track."),
                              this);
  lblMultiSelect->setObjectName("lblMultiSelect");
  lblMultiSelect->setWordWrap(true);

  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(edPath, 1);
  pathRow->addWidget(pbBrowse);
  auto* settingsRow = new QHBoxLayout;
  settingsRow->addWidget(edEncoder, 1);
  settingsRow->addWidget(pbSettings);

  auto* form = new QFormLayout;
  form->addRow(tr("&Artist:"), edArtist);
  form->addRow(tr("Al&bum:"), edAlbum);
  form->addRow(tr("&Title:"), edTitle);
  form->addRow(tr("&Year:"), edYear);
  form->addRow(tr("&Genre:"), cbGenre);
  // A form row whose field is a layout gets no label buddy by itself. Setting it by hand makes the
  // shortcut of the Path label reach edPath.
  auto* lblPath = new QLabel(tr("&Path:"), this);
  lblPath->setBuddy(edPath);
  form->addRow(lblPath, pathRow);
  form->addRow(tr("&Comment:"), edComment);
  form->addRow(tr("Format:"), edFormat);
  form->addRow(tr("Encoder:"), settingsRow);

  TDialogButtons buttons = MakeDialogButtons(this, true, "::/welcome.htm");
  auto* top = new QVBoxLayout(this);
  top->addWidget(lblMultiSelect);
  top->addLayout(form);
  top->addLayout(buttons.Row);
  setMinimumWidth(460);
  // Must follow the creation of all buttons, Browse and MP3 Settings included, because it changes
  // only those that already exist.
  KeepEnterForOk(this, buttons.Ok);

  connect(pbBrowse, &QPushButton::clicked, this, [this] { BrowseClick(); });
  connect(pbSettings, &QPushButton::clicked, this, [this] { SettingsClick(); });
}

bool TFormAudioFileOptions::Execute(formats::TM3UData& Entry, formats::EncoderSettings& Record,
                                    bool MultiSelect) {
  // Both copies are made before Load, which shows the format and encoder texts from FWork.
  FWork = CopyOf(Entry);
  FRecord = Record;
  Load(Entry);
  lblMultiSelect->setVisible(MultiSelect);
  // Disabling the title does more than block typing: Store checks the enabled state and leaves the
  // file name alone when several tracks are selected.
  edTitle->setEnabled(!MultiSelect);
  // Evaluated at each Execute, so EditSettings has to be assigned before the dialog is run.
  pbSettings->setVisible(static_cast<bool>(EditSettings));
  const bool ok = exec() == QDialog::Accepted;
  if (ok) {
    // Only these three parts are taken from the copy. Its other values may be out of date, since
    // the user edits them in the fields and not in FWork.
    Entry.SetFormat(FWork->Format());
    Entry.SetEncoder(FWork->Encoder());
    formats::EncoderSettings settings{};
    FWork->GetSettings(settings);
    Entry.SetSettings(settings);
    Record = FRecord;
    Store(Entry);
  }
  // Released after OK and Cancel alike; a null FWork means that no edit is in progress, and the
  // settings code checks for it.
  FWork.reset();
  return ok;
}

void TFormAudioFileOptions::ApplyFont(const QFont& Font, const QColor& Text,
                                      const QColor& Background) {
  for (QLineEdit* e :
       {edArtist, edAlbum, edTitle, edYear, edPath, edComment, edFormat, edEncoder}) {
    ApplyListColors(e, Font, Text, Background);
  }
  ApplyListColors(cbGenre, Font, Text, Background);
}

void TFormAudioFileOptions::Load(const formats::TM3UData& Entry) {
  edArtist->setText(Q(Entry.Artist()));
  edAlbum->setText(Q(Entry.Album()));
  edTitle->setText(Q(Entry.Name()));
  edYear->setText(Q(Entry.Year()));
  cbGenre->setCurrentText(Q(Entry.Genre()));
  edPath->setText(Q(Entry.Path()));
  edComment->setText(Q(Entry.Comment()));
  ShowSettingsTexts();
}

void TFormAudioFileOptions::Store(formats::TM3UData& Entry) const {
  Entry.SetArtist(S(edArtist));
  Entry.SetAlbum(S(edAlbum));
  // The title is the name part of FName; its folder stays as it was.
  if (edTitle->isEnabled() && S(edTitle) != Entry.Name()) {
    const std::string fname = Entry.FName();
    // The folder part keeps its slash: "Rock/old" with the new title "new" becomes "Rock/new".
    // Without a slash the folder is empty and FName becomes just "new".
    const auto slash = fname.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : fname.substr(0, slash + 1);
    Entry.SetFName(folder + S(edTitle));
  }
  Entry.SetYear(S(edYear));
  Entry.SetGenre(cbGenre->currentText().toStdString());
  Entry.SetPath(S(edPath));
  Entry.SetComment(S(edComment));
}

void TFormAudioFileOptions::ShowSettingsTexts() {
  edFormat->setText(FWork ? Q(FWork->Format()) : QString());
  edEncoder->setText(FWork ? Q(FWork->Encoder()) : QString());
}

void TFormAudioFileOptions::BrowseClick() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, tr("Output Folder"), edPath->text());
  // Cancelling the folder chooser returns an empty string, which must not wipe the path already
  // entered.
  if (!folder.isEmpty()) {
    edPath->setText(folder);
  }
}

void TFormAudioFileOptions::SettingsClick() {
  if (EditSettings && FWork) {
    // The result is not needed: the changes stay in FWork and FRecord until OK, and refreshing the
    // texts is harmless when nothing changed.
    EditSettings(*FWork, FRecord);
    ShowSettingsTexts();
  }
}

} // namespace brimla::dialogs
