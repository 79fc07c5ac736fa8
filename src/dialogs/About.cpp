/*
 * Builds a fixed-size modal box from the product name and version it is given. The constructor
 * creates all the widgets and lays them out as an icon beside a text column with the button row
 * below; Execute then only shows the box and reports how it was closed.
 */
#include "dialogs/About.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "dialogs/DialogButtons.h"

namespace brimla::dialogs {

TFormAbout::TFormAbout(const QString& ProductName, const QString& Version, QWidget* Parent)
    : QDialog(Parent) {
  setWindowTitle(tr("About %1").arg(ProductName));

  // An application without a window icon gets a themed audio icon, so the picture is not left
  // blank.
  const QIcon icon = QApplication::windowIcon().isNull()
                         ? ThemeIcon("audio-x-generic", QStyle::SP_MediaVolume)
                         : QApplication::windowIcon();
  auto* lblIcon = new QLabel(this);
  lblIcon->setObjectName("lblIcon");
  lblIcon->setPixmap(icon.pixmap(64, 64));
  lblIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  auto* lblProduct = new QLabel(ProductName, this);
  lblProduct->setObjectName("lblProduct");
  QFont big = lblProduct->font();
  big.setBold(true);
  // Relative to the current font, so a 10 point default gives a 14 point heading.
  big.setPointSizeF(big.pointSizeF() * 1.4);
  lblProduct->setFont(big);
  auto* lblVersion = new QLabel(tr("Version %1").arg(Version), this);
  lblVersion->setObjectName("lblVersion");
  auto* lblPurpose = new QLabel(
      tr("Records what the sound card hears into WAV files and converts them to MP3."), this);
  // qVersion gives the Qt version loaded at run time, which can differ from the one built against.
  auto* lblCredits =
      new QLabel(tr("MP3 encoding by LAME (lame.sourceforge.io), GNU LGPL 2.\n"
                    "Windows and dialogs by Qt %1 (qt.io), GNU LGPL 3.\n"
                    "Sample-rate conversion by the SoX Resampler library soxr, GNU LGPL 2.1.")
                     .arg(QString::fromLatin1(qVersion())),
                 this);
  lblCredits->setObjectName("lblCredits");
  lblCredits->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* text = new QVBoxLayout;
  text->addWidget(lblProduct);
  text->addWidget(lblVersion);
  text->addSpacing(8);
  text->addWidget(lblPurpose);
  text->addSpacing(8);
  text->addWidget(lblCredits);

  auto* grid = new QGridLayout;
  grid->addWidget(lblIcon, 0, 0);
  grid->addLayout(text, 0, 1);
  grid->setHorizontalSpacing(16);

  // Without a Cancel button, Esc or the window's close button still rejects, and Execute returns
  // false.
  TDialogButtons buttons = MakeDialogButtons(this, false, nullptr);
  auto* top = new QVBoxLayout(this);
  top->addLayout(grid);
  top->addLayout(buttons.Row);
  top->setSizeConstraint(QLayout::SetFixedSize);
  KeepEnterForOk(this, buttons.Ok);
}

bool TFormAbout::Execute() {
  return exec() == QDialog::Accepted;
}

} // namespace brimla::dialogs
