/*
 * Edits a font and two colours and hands them back as one TFontChoice. The font widgets hold
 * family, size and bold, FColor and FBackground hold the colours, and FFont keeps the font last
 * given for whatever the widgets do not show. SetChoice fills all of these and Choice merges them
 * again. A change in a font widget or an accepted colour runs UpdatePreview, which draws the
 * sample from Choice, so the sample matches what a caller reads. Execute tells only OK from
 * cancel; the result is fetched with Choice afterwards.
 */
#include "dialogs/FontColor.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFontComboBox>
#include <QFontInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"
#include "dialogs/ListColors.h"

namespace brimla::dialogs {

TFormFontColor::TFormFontColor(QWidget* Parent)
    : QDialog(Parent), FColor(Qt::green), FBackground(Qt::black) {
  setWindowTitle(tr("Font and Color"));

  cbFontName = new QFontComboBox(this);
  cbFontName->setObjectName("cbFontName");
  seFontSize = new QSpinBox(this);
  seFontSize->setObjectName("seFontSize");
  seFontSize->setRange(4, 72);
  seFontSize->setSuffix(tr(" pt"));
  cbBold = new QCheckBox(tr("Bold"), this);
  cbBold->setObjectName("cbBold");

  pbFontColor = new QPushButton(tr("Font Color..."), this);
  pbFontColor->setObjectName("pbFontColor");
  pbBackground = new QPushButton(tr("Background Color..."), this);
  pbBackground->setObjectName("pbBackground");
  auto* colorRow = new QHBoxLayout;
  colorRow->addWidget(pbFontColor);
  colorRow->addWidget(pbBackground);
  colorRow->addStretch(1);

  lblPreview = new QLabel(tr("Track01.wav  Track02.wav  AaBbYyZz 0123"), this);
  lblPreview->setObjectName("lblPreview");
  lblPreview->setFrameShape(QFrame::StyledPanel);
  lblPreview->setMargin(6);
  lblPreview->setMinimumHeight(48);

  auto* form = new QFormLayout;
  form->addRow(tr("&Font:"), cbFontName);
  form->addRow(tr("&Size:"), seFontSize);
  form->addRow(QString(), cbBold);
  form->addRow(tr("Colors:"), colorRow);
  form->addRow(tr("Preview:"), lblPreview);

  TDialogButtons buttons = MakeDialogButtons(this, true, "::/fontbackground.htm");
  auto* top = new QVBoxLayout(this);
  top->addLayout(form);
  top->addLayout(buttons.Row);
  // The dialog keeps the layout's size hint, so it grows with a large preview font and the user
  // cannot resize it.
  top->setSizeConstraint(QLayout::SetFixedSize);
  KeepEnterForOk(this, buttons.Ok);

  connect(cbFontName, &QFontComboBox::currentFontChanged, this, [this] { UpdatePreview(); });
  connect(seFontSize, &QSpinBox::valueChanged, this, [this] { UpdatePreview(); });
  connect(cbBold, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
  connect(pbFontColor, &QPushButton::clicked, this, [this] { ChooseColor(false); });
  connect(pbBackground, &QPushButton::clicked, this, [this] { ChooseColor(true); });

  // Gives a usable state before any caller sets one. It must come after the widgets are built,
  // since SetChoice writes to them and redraws lblPreview.
  SetChoice({font(), FColor, FBackground});
}

void TFormFontColor::SetChoice(const TFontChoice& Choice) {
  FFont = Choice.Font;
  FColor = Choice.Color;
  FBackground = Choice.Background;
  // Blocked signals keep UpdatePreview from running on a half-filled dialog, for example the new
  // family with the old size. The one call at the end draws the finished state.
  const QSignalBlocker b1(cbFontName), b2(seFontSize), b3(cbBold);
  cbFontName->setCurrentFont(FFont);
  // A font given in pixels has no point size of its own; show what it amounts to.
  const int points = FFont.pointSize() > 0 ? FFont.pointSize() : QFontInfo(FFont).pointSize();
  // The spin box clamps to its range, so a font of 80 points is shown, and later returned, as 72.
  seFontSize->setValue(points);
  cbBold->setChecked(FFont.bold());
  UpdatePreview();
}

TFontChoice TFormFontColor::Choice() const {
  // Attributes the dialog does not show (italic, underline...) stay as given.
  QFont f = FFont;
  f.setFamily(cbFontName->currentFont().family());
  // This replaces a size in pixels, so a font given in pixels comes back in points.
  f.setPointSize(seFontSize->value());
  f.setBold(cbBold->isChecked());
  return {f, FColor, FBackground};
}

bool TFormFontColor::Execute() {
  return exec() == QDialog::Accepted;
}

// Background selects the colour to start from, the title and the member that takes the result.
void TFormFontColor::ChooseColor(bool Background) {
  const QColor initial = Background ? FBackground : FColor;
  const QColor chosen =
      QColorDialog::getColor(initial, this, Background ? tr("Background Color") : tr("Font Color"));
  if (!chosen.isValid()) {
    return; // cancelled
  }
  (Background ? FBackground : FColor) = chosen;
  UpdatePreview();
}

void TFormFontColor::UpdatePreview() {
  const TFontChoice c = Choice();
  ApplyListColors(lblPreview, c.Font, c.Color, c.Background);
}

} // namespace brimla::dialogs
