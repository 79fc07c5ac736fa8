/*
 * Builds a modal dialog in which the user describes an external MP3 encoder: name, program,
 * arguments, file extension, window mode and space replacement. The model holds the values; Qt
 * signals copy edits into it at once, and ModelToControls writes them back to the widgets.
 * FUpdating is set while the code itself fills widgets, so those signals do not write back.
 * FShownName remembers the name last shown, which tells dfsNameExtChange whether a different
 * description has to be loaded. Execute runs the dialog and returns the model's verdict.
 */
#include "shell/FormExtMP3Encoder.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "dialogs/Help.h"
#include "dialogs/ListColors.h"
#include "dialogs/PictureButton.h"
#include "platform/MessageBox.h"

namespace brimla::shell {

namespace {

constexpr const char* kNameHint = "A friendly name for the specific encoder, in general "
                                  "filename.and arguments. Chose among saved encoder names for "
                                  "different options.";
constexpr const char* kProgramHint = "This is the file which are Brimla CD Extractor uses when it "
                                     "creates MP3 files by the use of an external encoder.";
constexpr const char* kArgumentsHint =
    "This field is for the arguments you want to pass to the encoder program.";
constexpr const char* kBackgroundHint = "Encode all tracks in background. You can not stop a "
                                        "running program if you use this option.";
constexpr const char* kMinimizedHint =
    "Start encoding of a track in a minimized consol window. consol This way you can stop the "
    "encoding if some thing goes wrong.";
constexpr const char* kNormalHint =
    "Start encoding of a track in a normal consol window. consol This way you can stop the "
    "encoding if some thing goes wrong.";

// The label "Replace Spaces": a click toggles the option.
class TClickLabel : public QLabel {
public:
  TClickLabel(const QString& Caption, std::function<void()> OnClick, QWidget* Parent)
      : QLabel(Caption, Parent), FOnClick(std::move(OnClick)) {}

protected:
  void mouseReleaseEvent(QMouseEvent* Event) override {
    // Only a left release inside the label counts, so dragging off it before letting go cancels
    // the click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint())) {
      FOnClick();
    }
    // Runs after the callback, so the callback must not delete this label.
    QLabel::mouseReleaseEvent(Event);
  }

private:
  std::function<void()> FOnClick;
};

QComboBox* MakeField(QWidget* Parent, const char* Hint, int MinimumChars) {
  auto* c = new QComboBox(Parent);
  c->setEditable(true);
  // Pressing Enter does not add the typed text to the drop-down list; SetField alone fills the
  // lists.
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMinimumContentsLength(MinimumChars);
  // The width follows MinimumChars and not the longest item, so a long saved argument line cannot
  // widen the dialog.
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  if (Hint) {
    c->setToolTip(Hint);
  }
  return c;
}

// Replaces the list and the shown text. FUpdating must be set by the caller: clear() empties the
// edit line and emits editTextChanged, and as Text refers to the model's own string, the handler
// would blank it before setEditText reads it.
void SetField(QComboBox* C, const std::vector<std::string>& Items, const std::string& Text) {
  C->clear();
  for (const auto& s : Items) {
    C->addItem(QString::fromStdString(s));
  }
  // Has to follow the loop, since adding the first item to an empty combo box selects it and puts
  // its text in the edit line.
  C->setEditText(QString::fromStdString(Text));
  C->lineEdit()->end(false);
}

// Qt refuses to uncheck the checked button of an auto-exclusive group, so exclusivity is lifted
// while the state is set. The other buttons are not unchecked meanwhile, which is why
// ModelToControls sets all three.
void SetRadio(QRadioButton* R, bool Checked) {
  R->setAutoExclusive(false);
  R->setChecked(Checked);
  R->setAutoExclusive(true);
}

} // namespace

TFormExtMP3Encoder::TFormExtMP3Encoder(encoders::TExtMP3EncoderModel& Model, QWidget* Parent)
    : QDialog(Parent), FModel(Model) {
  // The model's failures, in the dialog and in the run after it, unless its
  // owner already tells them.
  if (!FModel.OnError) {
    // Captures nothing, so it stays valid in the model after this dialog is gone.
    FModel.OnError = [](const std::string& Text) {
      platform::ShowMessageBox(platform::TMsgDlgType::mtError, Text);
    };
  }
  setWindowTitle(encoders::kExtEncoderCaption);

  dfsName = MakeField(this, kNameHint, 40);
  dfsProgram = MakeField(this, kProgramHint, 40);
  dfsArguments = MakeField(this, kArgumentsHint, 40);
  dfsFileExtension = MakeField(this, kNameHint, 6);
  pbBrowse =
      new dialogs::TPictureButton("&Browse...", "document-open", QStyle::SP_DirOpenIcon, "", this);

  auto* fields = new QGridLayout;
  // Places only the caption, in column 0, and makes its & letter jump to the field. The caller
  // places the field because the spans differ: Program leaves column 2 to the Browse button, the
  // other rows take columns 1 and 2.
  auto row = [&](const char* Caption, QComboBox* Field, int Row) {
    auto* l = new QLabel(Caption, this);
    l->setBuddy(Field);
    fields->addWidget(l, Row, 0);
  };
  row("&Name", dfsName, 0);
  fields->addWidget(dfsName, 0, 1, 1, 2);
  row("&Program", dfsProgram, 1);
  fields->addWidget(dfsProgram, 1, 1);
  fields->addWidget(pbBrowse, 1, 2);
  row("&Arguments", dfsArguments, 2);
  fields->addWidget(dfsArguments, 2, 1, 1, 2);
  row("File &Extension...........", dfsFileExtension, 3);
  auto* extRow = new QHBoxLayout;
  extRow->addWidget(dfsFileExtension);
  extRow->addStretch(1);
  fields->addLayout(extRow, 3, 1, 1, 2);
  fields->setColumnStretch(1, 1);

  gbShowWindows = new QGroupBox("How to show encoder Windows", this);
  rbBackground = new QRadioButton("Background", gbShowWindows);
  rbMinimized = new QRadioButton("Minimized", gbShowWindows);
  rbNormal = new QRadioButton("Normal", gbShowWindows);
  rbBackground->setToolTip(kBackgroundHint);
  rbMinimized->setToolTip(kMinimizedHint);
  rbNormal->setToolTip(kNormalHint);
  auto* radios = new QHBoxLayout(gbShowWindows);
  radios->addWidget(rbBackground);
  radios->addWidget(rbMinimized);
  radios->addWidget(rbNormal);
  radios->addStretch(1);

  // The box has no text of its own; the label beside it carries the caption and toggles through
  // lblReplaceSpacesClick.
  cbReplaceSpaces = new QCheckBox(this);
  lblReplaceSpaces = new TClickLabel(
      "Replace Spaces", [this] { lblReplaceSpacesClick(); }, this);
  auto* options = new QHBoxLayout;
  options->addWidget(gbShowWindows, 1);
  options->addSpacing(12);
  options->addWidget(cbReplaceSpaces);
  options->addWidget(lblReplaceSpaces);

  pbNew = new dialogs::TPictureButton("&New", "document-new", QStyle::SP_FileIcon, "", this);
  pbSave =
      new dialogs::TPictureButton("&Save", "document-save", QStyle::SP_DialogSaveButton, "", this);
  pbOK = new dialogs::TPictureButton("OK", "dialog-ok", QStyle::SP_DialogOkButton, "", this);
  pbCancel = new dialogs::TPictureButton("Cancel", "dialog-cancel", QStyle::SP_DialogCancelButton,
                                         "", this);
  pbHelp =
      new dialogs::TPictureButton("&Help", "help-contents", QStyle::SP_DialogHelpButton, "", this);
  pbOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pbNew);
  buttons->addWidget(pbSave);
  buttons->addStretch(1);
  buttons->addWidget(pbOK);
  buttons->addWidget(pbCancel);
  buttons->addWidget(pbHelp);

  auto* top = new QVBoxLayout(this);
  top->addLayout(fields);
  top->addLayout(options);
  top->addSpacing(6);
  top->addLayout(buttons);
  // Ties the window to its size hint: the user cannot resize it, and it follows when ApplyFont
  // changes the size the fields need.
  top->setSizeConstraint(QLayout::SetFixedSize);

  // Default look, green on black, until a caller passes its own font and colours. The four fields
  // must exist by now.
  ApplyFont(dfsName->font(), QColor(0, 255, 0), Qt::black);

  // Typed texts go to the model at once; a changed name loads its description.
  const std::pair<QComboBox*, std::string encoders::TExtMP3EncoderModel::*> texts[] = {
      {dfsName, &encoders::TExtMP3EncoderModel::dfsName},
      {dfsProgram, &encoders::TExtMP3EncoderModel::dfsProgram},
      {dfsArguments, &encoders::TExtMP3EncoderModel::dfsArguments},
      {dfsFileExtension, &encoders::TExtMP3EncoderModel::dfsFileExtension}};
  for (auto [field, member] : texts) {
    // The init-capture is needed because a C++17 lambda cannot capture a structured binding
    // directly.
    connect(field, &QComboBox::editTextChanged, this, [this, m = member](const QString& Text) {
      if (!FUpdating) {
        FModel.*m = Text.toStdString();
      }
    });
  }
  // editingFinished covers Enter and leaving the field, textActivated a pick from the list. Both
  // can come for one change; FShownName keeps the second from loading again.
  connect(dfsName->lineEdit(), &QLineEdit::editingFinished, this, [this] { dfsNameExtChange(); });
  connect(dfsName, &QComboBox::textActivated, this, [this] { dfsNameExtChange(); });
  for (auto [radio, mode] : {std::pair{rbBackground, encoders::kRunHidden},
                             std::pair{rbMinimized, encoders::kRunMinimized},
                             std::pair{rbNormal, encoders::kRunNormal}}) {
    connect(radio, &QRadioButton::toggled, this, [this, m = mode](bool On) {
      // toggled also fires for the button being switched off, so only the one switched on reports
      // its mode.
      if (On && !FUpdating) {
        FModel.SetRunRadio(m, true);
      }
    });
  }
  connect(cbReplaceSpaces, &QCheckBox::toggled, this, [this](bool On) {
    if (!FUpdating) {
      FModel.cbReplaceSpaces = On;
    }
  });
  connect(pbNew, &QPushButton::clicked, this, [this] { pbNewClick(); });
  connect(pbBrowse, &QPushButton::clicked, this, [this] { pbBrowseClick(); });
  connect(pbSave, &QPushButton::clicked, this, [this] { pbSaveClick(); });
  connect(pbOK, &QPushButton::clicked, this, [this] { pbOKClick(); });
  connect(pbCancel, &QPushButton::clicked, this, [this] { pbCancelClick(); });
  connect(pbHelp, &QPushButton::clicked, this, [this] { pbHelpClick(); });
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, [this] { pbHelpClick(); });

  // Comes last: the widgets exist, and the handlers already connected stay quiet under FUpdating.
  ModelToControls();
}

// Blocks until the dialog closes. The answer is the model's Accepted flag, not the code exec()
// returns.
bool TFormExtMP3Encoder::Execute() {
  exec();
  return FModel.Accepted;
}

void TFormExtMP3Encoder::ApplyFont(const QFont& Font, const QColor& Text,
                                   const QColor& Background) {
  for (QComboBox* c : {dfsName, dfsProgram, dfsArguments, dfsFileExtension}) {
    dialogs::ApplyListColors(c, Font, Text, Background);
    // The drop-down list is a widget of its own and needs the look separately.
    dialogs::ApplyListColors(c->view(), Font, Text, Background);
  }
}

void TFormExtMP3Encoder::ModelToControls() {
  FUpdating = true;
  SetField(dfsName, FModel.NameItems, FModel.dfsName);
  SetField(dfsProgram, FModel.ProgramItems, FModel.dfsProgram);
  SetField(dfsArguments, FModel.ArgumentItems, FModel.dfsArguments);
  SetField(dfsFileExtension, encoders::TExtMP3EncoderModel::FileExtensionItems(),
           FModel.dfsFileExtension);
  SetRadio(rbBackground, FModel.rbBackground());
  SetRadio(rbMinimized, FModel.rbMinimized());
  SetRadio(rbNormal, FModel.rbNormal());
  cbReplaceSpaces->setChecked(FModel.cbReplaceSpaces);
  FShownName = FModel.dfsName;
  FUpdating = false;
}

void TFormExtMP3Encoder::pbNewClick() {
  FModel.pbNewClick();
  ModelToControls();
}

void TFormExtMP3Encoder::pbBrowseClick() {
  // Programs here carry no ".exe"; any file may be the encoder.
  const QString start = QFileInfo(QString::fromStdString(FModel.dfsProgram)).absolutePath();
  // Opens in the current program's folder: for /opt/enc/mp3enc that is /opt/enc. An empty result
  // means the user cancelled, and the program stays as it was.
  const QString file = QFileDialog::getOpenFileName(this, QString(), start, "All files (*)");
  if (!file.isEmpty()) {
    FModel.dfsProgram = file.toStdString();
    ModelToControls();
  }
}

void TFormExtMP3Encoder::pbSaveClick() {
  FModel.pbSaveClick();
  ModelToControls(); // the histories now hold the saved texts
}

void TFormExtMP3Encoder::pbOKClick() {
  FModel.pbOKClick();
  // Closes the dialog either way; the flag, read after the model's handler has run, only picks the
  // result code.
  done(FModel.Accepted ? QDialog::Accepted : QDialog::Rejected);
}

void TFormExtMP3Encoder::pbCancelClick() {
  FModel.pbCancelClick();
  reject();
}

void TFormExtMP3Encoder::pbHelpClick() {
  dialogs::OpenHelpTopic(encoders::kExtEncoderHelpTopic);
}

void TFormExtMP3Encoder::dfsNameExtChange() {
  // Leaving the name field unchanged keeps what was typed into the others.
  const std::string name = dfsName->currentText().toStdString();
  // Compares with FShownName and not FModel.dfsName, because editTextChanged has already copied
  // the typing into the model. With "A" shown and "AB" typed, the model already holds "AB" while
  // FShownName is still "A", so the description is loaded.
  if (FUpdating || name == FShownName) {
    return;
  }
  FModel.dfsName = name;
  FModel.dfsNameExtChange();
  ModelToControls();
}

// Refreshes only the box. A full ModelToControls would also record a name still being typed as
// FShownName, and its description would then not load on leaving the field.
void TFormExtMP3Encoder::lblReplaceSpacesClick() {
  FModel.lblReplaceSpacesClick();
  FUpdating = true;
  cbReplaceSpaces->setChecked(FModel.cbReplaceSpaces);
  FUpdating = false;
}

} // namespace brimla::shell
