/*
 * Builds the options dialog in code and keeps its controls and the options model in step, in both
 * directions. User input runs through the signal connections into the model at once, so closing
 * with OK has no fields left to collect. ModelToControls goes the other way; it raises FUpdating
 * while it fills the controls, and the handlers that write fields test that flag so the model is
 * not overwritten by its own values. The model also decides which radios are visible and which
 * groups are enabled, and UpdateEnabling asks it again after an encoder click.
 */
#include "shell/FormFhgOptions.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "dialogs/Help.h"
#include "dialogs/ListColors.h"
#include "dialogs/PictureButton.h"
#include "platform/MessageBox.h"

namespace brimla::shell {

using encoders::TBMMP3EncoderType;
using encoders::TPaddingRadio;
using encoders::TQualityRadio;

namespace {

// A check box's caption: a click toggles the box, as a click on the box's
// own text would.
class TBoxLabel : public QLabel {
public:
  TBoxLabel(const QString& Caption, QCheckBox* Box, QWidget* Parent)
      : QLabel(Caption, Parent), FBox(Box) {
    // The box has no text of its own, so the buddy link is what makes the caption's & letter reach
    // it.
    setBuddy(Box);
  }

protected:
  void mouseReleaseEvent(QMouseEvent* Event) override {
    // Only a left release inside the label counts, so a press dragged off the caption changes
    // nothing. A disabled label does not toggle its box even if the box itself is enabled, which
    // is the case for Midside.
    if (Event->button() == Qt::LeftButton && isEnabled() && FBox->isEnabled() &&
        rect().contains(Event->position().toPoint())) {
      // click() rather than setChecked(), so the box emits the same signals as for a click on it.
      FBox->click();
    }
    QLabel::mouseReleaseEvent(Event);
  }

private:
  QCheckBox* FBox;
};

QStringList ToQt(const std::vector<std::string>& Items) {
  QStringList list;
  for (const auto& s : Items) {
    list << QString::fromStdString(s);
  }
  return list;
}

QComboBox* MakeList(QWidget* Parent, int MinimumChars) {
  auto* c = new QComboBox(Parent);
  c->setEditable(true);
  // Text typed and confirmed with Enter stays in the edit field and is not added to the drop-down.
  c->setInsertPolicy(QComboBox::NoInsert);
  c->setMaxVisibleItems(16);
  c->setMinimumContentsLength(MinimumChars);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return c;
}

// Checks or unchecks a radio even when it is the checked one of its group
// (the model may leave none checked).
void SetRadio(QRadioButton* R, bool Checked) {
  // An auto-exclusive radio refuses to be unchecked while it is the checked one, so exclusion is
  // lifted for the change and then restored for the user's clicks.
  R->setAutoExclusive(false);
  R->setChecked(Checked);
  R->setAutoExclusive(true);
}

void SetList(QComboBox* C, const std::vector<std::string>& Items, const std::string& Text) {
  // The order matters: clear() empties the edit text and adding to an empty list selects its first
  // item, so the wanted text is set last. Each of these steps can emit editTextChanged, so callers
  // raise FUpdating first once the signals are connected.
  C->clear();
  C->addItems(ToQt(Items));
  C->setEditText(QString::fromStdString(Text));
}

} // namespace

TFormFhgOptions::TFormFhgOptions(encoders::TFhgOptionsModel& Model, QWidget* Parent)
    : QDialog(Parent), FModel(Model) {
  setWindowTitle(encoders::kFhgOptionsCaption);
  // The model's failures, in the dialog and after it, unless its owner
  // already tells them.
  if (!FModel.OnError) {
    // The handler captures nothing of the dialog, so it can stay in the model after the dialog is
    // gone.
    FModel.OnError = [](const std::string& Text) {
      platform::ShowMessageBox(platform::TMsgDlgType::mtError, Text);
    };
  }

  // Format panel.
  auto* formatPanel = new QGroupBox(this);
  cbInFormat = MakeList(formatPanel, 30);
  cbOutFormat = MakeList(formatPanel, 30);
  auto* lblIn = new QLabel("&In Format.......", formatPanel);
  lblIn->setBuddy(cbInFormat);
  auto* lblOut = new QLabel("&Out Format..........", formatPanel);
  lblOut->setBuddy(cbOutFormat);
  auto* formatGrid = new QGridLayout(formatPanel);
  formatGrid->addWidget(lblIn, 0, 0);
  formatGrid->addWidget(cbInFormat, 0, 1);
  formatGrid->addWidget(lblOut, 1, 0);
  formatGrid->addWidget(cbOutFormat, 1, 1);
  formatGrid->setColumnStretch(1, 1);

  // The three radio panels.
  auto radioPanel = [this](const char* Title, std::initializer_list<QRadioButton**> Radios,
                           std::initializer_list<const char*> Captions) {
    auto* box = new QGroupBox(Title, this);
    auto* col = new QVBoxLayout(box);
    auto caption = Captions.begin();
    // The radio members are still null here, so the list passes their addresses and the loop fills
    // them. Captions are matched by position, so both lists need the same length. The common
    // parent box makes the radios of a panel exclude one another.
    for (QRadioButton** r : Radios) {
      *r = new QRadioButton(*caption++, box);
      col->addWidget(*r);
    }
    col->addStretch(1);
    return box;
  };
  gbEncoder = radioPanel("Encoder", {&rbFraunhofer, &rbLameEnc, &rbBladeEnc},
                         {"&Fraunhofer", "&LameEnc", "&BladeEnc"});
  gbQuality = radioPanel("Quality Mode", {&rbModeFast, &rbModeNormal, &rbModeHigh},
                         {"F&ast Encoder", "&Normal", "&High Quality"});
  gbPadding = radioPanel("Padding Mode", {&rbPaddingISO, &rbPaddingAlways, &rbPaddingNever},
                         {"&ISO", "&Always", "N&ever"});
  auto* radioRow = new QHBoxLayout;
  radioRow->addWidget(gbEncoder);
  radioRow->addWidget(gbQuality);
  radioRow->addWidget(gbPadding);

  // Advanced panel: the bits on the left, the stereo and VBR options on the right.
  auto* advanced = new QGroupBox(this);
  auto* advGrid = new QGridLayout(advanced);
  auto boxRow = [&](QCheckBox*& Box, QLabel*& Label, const char* Caption, int Row, int Col) {
    // Each option takes two grid columns, the bare box in Col and its caption in Col + 1, so the
    // pairs start at columns 0 and 2 and leave column 4 for the VBR list.
    Box = new QCheckBox(advanced);
    Label = new TBoxLabel(Caption, Box, advanced);
    advGrid->addWidget(Box, Row, Col);
    advGrid->addWidget(Label, Row, Col + 1);
  };
  boxRow(cbPrivate, lblPrivate, "&Private bit on", 0, 0);
  boxRow(cbCRC, lblCRC, "&CRC bit on", 1, 0);
  boxRow(cbCopyright, lblCopyright, "Cop&yright bit on", 2, 0);
  boxRow(cbOriginal, lblOriginal, "&Original bit on", 3, 0);
  boxRow(cbIntensity, lblIntensity, "Allow In&tensity", 0, 2);
  boxRow(cbMidside, lblMidside, "Allow &Midside", 1, 2);
  boxRow(cbDownmix, lblDownmix, "Allow &Downmix", 2, 2);
  boxRow(cbVBROn, lblVBROn, "&VBR on", 3, 2);
  boxRow(cbId3v2, lblId3v2, "ID3v&2.4 tag beside ID3v1", 4, 0);
  cbVBR = MakeList(advanced, 3);
  // These items are filled once, before the signals are connected, so selecting the first one does
  // not reach the model. ModelToControls later sets only the edit text.
  cbVBR->addItems(ToQt(encoders::TFhgOptionsModel::VBRItems()));
  lblVBR = new QLabel("VBR &Quality", advanced);
  lblVBR->setBuddy(cbVBR);
  // In a column of its own, so the check box rows keep an even spacing.
  auto* vbr = new QVBoxLayout;
  vbr->addWidget(lblVBR);
  vbr->addWidget(cbVBR);
  vbr->addStretch(1);
  advGrid->addLayout(vbr, 0, 4, 4, 1);
  advGrid->setColumnMinimumWidth(2, 24);
  advGrid->setColumnStretch(1, 1);
  advGrid->setColumnStretch(3, 1);
  for (int col : {0, 2}) {
    // The boxes carry no text, so the size hint of one of them serves for both box columns.
    advGrid->setColumnMinimumWidth(col, cbPrivate->sizeHint().width());
  }

  // Buttons.
  pbOK = new dialogs::TPictureButton("OK", "dialog-ok", QStyle::SP_DialogOkButton, "", this);
  pbCancel = new dialogs::TPictureButton("Cancel", "dialog-cancel", QStyle::SP_DialogCancelButton,
                                         "", this);
  pbHelp =
      new dialogs::TPictureButton("Help", "help-contents", QStyle::SP_DialogHelpButton, "", this);
  pbOK->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(pbOK);
  buttons->addWidget(pbCancel);
  buttons->addWidget(pbHelp);

  auto* top = new QVBoxLayout(this);
  top->addWidget(formatPanel);
  top->addLayout(radioRow);
  top->addWidget(advanced);
  top->addLayout(buttons);
  // The window keeps to the size its contents need and the user cannot resize it; it is fitted
  // again when the contents change, as when an encoder radio is hidden.
  top->setSizeConstraint(QLayout::SetFixedSize);

  // Starting colours, green on black, until a caller passes others. The three lists must exist by
  // now.
  ApplyFont(cbInFormat->font(), QColor(0, 255, 0), Qt::black);

  // Every change of a control goes to the model at once.
  connect(cbInFormat, &QComboBox::editTextChanged, this, [this](const QString& Text) {
    // Runs for typed text as well as for a chosen item. The output list and its text are read from
    // the model again after each change of the input format.
    if (!FUpdating) {
      FModel.SetInFormat(Text.toStdString());
      FillOutFormat();
    }
  });
  connect(cbOutFormat, &QComboBox::editTextChanged, this, [this](const QString& Text) {
    if (!FUpdating) {
      FModel.SetOutFormat(Text.toStdString());
    }
  });
  connect(cbVBR, &QComboBox::editTextChanged, this, [this](const QString& Text) {
    if (!FUpdating) {
      FModel.cbVBR = Text.toStdString();
    }
  });
  const std::pair<QRadioButton*, TBMMP3EncoderType> encoders[] = {
      {rbFraunhofer, TBMMP3EncoderType::bmetFraunhofer},
      {rbLameEnc, TBMMP3EncoderType::bmetLameEnc},
      {rbBladeEnc, TBMMP3EncoderType::bmetBladeEnc}};
  for (auto [radio, type] : encoders) {
    // clicked is not emitted by setChecked(), so this handler needs no FUpdating test, unlike the
    // toggled handlers below.
    connect(radio, &QRadioButton::clicked, this, [this, t = type] { EncoderRadioClick(t); });
  }
  const std::pair<QRadioButton*, TQualityRadio> qualities[] = {
      {rbModeFast, TQualityRadio::rbModeFast},
      {rbModeNormal, TQualityRadio::rbModeNormal},
      {rbModeHigh, TQualityRadio::rbModeHigh}};
  for (auto [radio, value] : qualities) {
    connect(radio, &QRadioButton::toggled, this, [this, v = value](bool On) {
      // A change of choice toggles two radios, and only the one going on may write. Going from
      // Fast to High, rbModeFast reports off and is ignored, then rbModeHigh reports on and sets
      // Quality.
      if (On && !FUpdating) {
        FModel.Quality = v;
      }
    });
  }
  const std::pair<QRadioButton*, TPaddingRadio> paddings[] = {
      {rbPaddingISO, TPaddingRadio::rbPaddingISO},
      {rbPaddingAlways, TPaddingRadio::rbPaddingAlways},
      {rbPaddingNever, TPaddingRadio::rbPaddingNever}};
  for (auto [radio, value] : paddings) {
    connect(radio, &QRadioButton::toggled, this, [this, v = value](bool On) {
      if (On && !FUpdating) {
        FModel.Padding = v;
      }
    });
  }
  // Pairs each box with the model's bool of the same meaning through a member pointer, so one
  // handler serves them all. A new box needs a row here and a line in ModelToControls.
  const std::pair<QCheckBox*, bool encoders::TFhgOptionsModel::*> boxes[] = {
      {cbPrivate, &encoders::TFhgOptionsModel::cbPrivate},
      {cbCRC, &encoders::TFhgOptionsModel::cbCRC},
      {cbCopyright, &encoders::TFhgOptionsModel::cbCopyright},
      {cbOriginal, &encoders::TFhgOptionsModel::cbOriginal},
      {cbIntensity, &encoders::TFhgOptionsModel::cbIntensity},
      {cbMidside, &encoders::TFhgOptionsModel::cbMidside},
      {cbDownmix, &encoders::TFhgOptionsModel::cbDownmix},
      {cbVBROn, &encoders::TFhgOptionsModel::cbVBROn},
      {cbId3v2, &encoders::TFhgOptionsModel::cbId3v2}};
  for (auto [box, field] : boxes) {
    connect(box, &QCheckBox::toggled, this, [this, f = field](bool On) {
      if (!FUpdating) {
        FModel.*f = On;
      }
    });
  }
  connect(pbOK, &QPushButton::clicked, this, [this] { pbOKClick(); });
  connect(pbCancel, &QPushButton::clicked, this, [this] { pbCancelClick(); });
  connect(pbHelp, &QPushButton::clicked, this,
          [] { dialogs::OpenHelpTopic(encoders::kFhgOptionsHelpButtonTopic); });
  // The dialog's own help topic, on the help key.
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this,
          [] { dialogs::OpenHelpTopic(encoders::kFhgOptionsHelpTopic); });

  ModelToControls();
}

bool TFormFhgOptions::Execute() {
  // The result has to be cleared before the dialog opens, because Escape closes it without passing
  // through pbCancelClick. The answer is then taken from the model, not from the code exec()
  // returns.
  FModel.BeginExecute();
  exec();
  return FModel.Result();
}

void TFormFhgOptions::ApplyFont(const QFont& Font, const QColor& Text, const QColor& Background) {
  for (QComboBox* c : {cbInFormat, cbOutFormat, cbVBR}) {
    dialogs::ApplyListColors(c, Font, Text, Background);
    // The drop-down part is a widget of its own and is coloured separately from the edit field.
    dialogs::ApplyListColors(c->view(), Font, Text, Background);
  }
}

void TFormFhgOptions::ModelToControls() {
  // Raised for the whole fill, otherwise the intermediate signals would write half-filled values,
  // such as an emptied format text, back into the model.
  FUpdating = true;
  SetList(cbInFormat, FModel.InFormatList(), FModel.InFormat());
  SetList(cbOutFormat, FModel.OutFormatList(), FModel.OutFormat());
  const std::pair<QRadioButton*, TBMMP3EncoderType> encoders[] = {
      {rbFraunhofer, TBMMP3EncoderType::bmetFraunhofer},
      {rbLameEnc, TBMMP3EncoderType::bmetLameEnc},
      {rbBladeEnc, TBMMP3EncoderType::bmetBladeEnc}};
  for (auto [radio, type] : encoders) {
    // When the model reports no radio as checked, the whole group ends up unchecked, which
    // SetRadio allows.
    SetRadio(radio, FModel.RadioChecked(type));
    radio->setVisible(FModel.RadioVisible(type));
  }
  SetRadio(rbModeFast, FModel.Quality == TQualityRadio::rbModeFast);
  SetRadio(rbModeNormal, FModel.Quality == TQualityRadio::rbModeNormal);
  SetRadio(rbModeHigh, FModel.Quality == TQualityRadio::rbModeHigh);
  SetRadio(rbPaddingISO, FModel.Padding == TPaddingRadio::rbPaddingISO);
  SetRadio(rbPaddingAlways, FModel.Padding == TPaddingRadio::rbPaddingAlways);
  SetRadio(rbPaddingNever, FModel.Padding == TPaddingRadio::rbPaddingNever);
  cbPrivate->setChecked(FModel.cbPrivate);
  cbCRC->setChecked(FModel.cbCRC);
  cbCopyright->setChecked(FModel.cbCopyright);
  cbOriginal->setChecked(FModel.cbOriginal);
  cbIntensity->setChecked(FModel.cbIntensity);
  cbMidside->setChecked(FModel.cbMidside);
  cbDownmix->setChecked(FModel.cbDownmix);
  cbVBROn->setChecked(FModel.cbVBROn);
  cbId3v2->setChecked(FModel.cbId3v2);
  cbVBR->setEditText(QString::fromStdString(FModel.cbVBR));
  FUpdating = false;
  // Checking a radio from the stored settings counts as its click.
  UpdateEnabling();
}

void TFormFhgOptions::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  if (Event->spontaneous()) {
    return; // the window came back from the desktop; not a new showing
  }
  // Centres the dialog on the part of the screen that panels leave free. With 1920 x 1040 free
  // from the origin and a 400 x 300 dialog, the centres are (959, 519) and (199, 149), so it moves
  // to (760, 370).
  if (const QScreen* s = screen()) {
    move(s->availableGeometry().center() - rect().center());
  }
  // The model goes first, so the controls show the state that FormActivate leaves.
  FModel.FormActivate();
  ModelToControls();
}

// Lowers FUpdating at the end instead of restoring it, so it must not be called in the middle of
// another fill; its caller runs only while the flag is down.
void TFormFhgOptions::FillOutFormat() {
  FUpdating = true;
  SetList(cbOutFormat, FModel.OutFormatList(), FModel.OutFormat());
  FUpdating = false;
}

void TFormFhgOptions::EncoderRadioClick(TBMMP3EncoderType Radio) {
  // The model takes the choice before UpdateEnabling asks it which groups apply to that encoder.
  FModel.SetRadioChecked(Radio, true);
  UpdateEnabling();
}

void TFormFhgOptions::UpdateEnabling() {
  const bool padding = FModel.PaddingControlsEnabled();
  const bool quality = FModel.QualityControlsEnabled();
  gbPadding->setEnabled(padding);
  // The Midside box is left out on purpose and stays usable; only its caption is disabled. The
  // casts give the list a single element type.
  for (QWidget* w : {static_cast<QWidget*>(cbIntensity), static_cast<QWidget*>(cbDownmix),
                     static_cast<QWidget*>(lblIntensity), static_cast<QWidget*>(lblMidside),
                     static_cast<QWidget*>(lblDownmix)}) {
    w->setEnabled(padding);
  }
  gbQuality->setEnabled(quality);
  for (QWidget* w : {static_cast<QWidget*>(lblVBROn), static_cast<QWidget*>(cbVBROn),
                     static_cast<QWidget*>(cbVBR)}) {
    w->setEnabled(quality);
  }
}

void TFormFhgOptions::pbOKClick() {
  // The model takes the OK before the window closes; Execute() then reads its result.
  FModel.pbOKClick();
  accept();
}

void TFormFhgOptions::pbCancelClick() {
  FModel.pbCancelClick();
  reject();
}

} // namespace brimla::shell
