/*
 * Tells the user that the LAME files were not found and guides them through fetching them. The
 * constructor builds the text, the numbered steps and three link-like buttons; two of these pass
 * an address to Open, the third closes the dialog. Open goes through the replaceable OpenUrl
 * function and shows an error box when the address cannot be opened. The dialog itself downloads
 * and copies nothing.
 */
#include "dialogs/DownloadLameEnc.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/SystemServices.h"

namespace brimla::dialogs {

namespace {

const std::string& kEncoderKey = platform::kEncoderSettingsKey;
constexpr const char* kDefaultDownloadUrl = "https://lame.sourceforge.io/download.php";

QLabel* Line(const QString& Text, QWidget* Parent) {
  auto* label = new QLabel(Text, Parent);
  // Keeps QLabel from guessing the format and treating text that looks like markup as rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A flat button drawn as a web link.
QPushButton* Link(const QString& Text, QWidget* Parent) {
  auto* button = new QPushButton(Text, Parent);
  button->setFlat(true);
  // Otherwise a focused link would act as the dialog's default button and react to Enter.
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  QFont f = button->font();
  f.setUnderline(true);
  button->setFont(f);
  QPalette p = button->palette();
  // Taking the theme's link colour keeps the text readable on light and dark palettes.
  p.setColor(QPalette::ButtonText, p.color(QPalette::Link));
  button->setPalette(p);
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return button;
}

} // namespace

// OpenUrl starts as a call to the desktop's handler; Open uses whatever it holds at that moment.
TFormDownloadLameEnc::TFormDownloadLameEnc(QWidget* Parent)
    : QDialog(Parent), OpenUrl([](const QUrl& Url) { return QDesktopServices::openUrl(Url); }) {
  setWindowTitle("Download Lame Encoder/Decoder");

  auto* top = new QVBoxLayout(this);
  QPalette red = palette();
  red.setColor(QPalette::WindowText, Qt::red);
  for (const char* text : {"The program could not find the file lame_enc.dll",
                           "(encoder) or the file lame.exe (encoder/decoder)"}) {
    QLabel* heading = Line(text, this);
    heading->setPalette(red);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    top->addWidget(heading);
  }
  QLabel* lblLinux = Line(tr("On Linux this program brings its own lame_enc.so. The lame program "
                             "comes with the\npackage \"lame\"; on Debian and Ubuntu: "
                             "sudo apt install lame"),
                          this);
  lblLinux->setObjectName("lblLinuxHint");
  lblLinux->setTextInteractionFlags(Qt::TextSelectableByMouse);
  top->addWidget(lblLinux);
  top->addSpacing(8);

  auto* steps = new QGridLayout;
  steps->setColumnStretch(1, 1);
  int row = 0;
  // The number shares a row with the first text line, and row moves on once per line. Step 1 takes
  // rows 0 and 1, its link row 2, step 2 rows 3 and 4, the folder link row 5, and step 3 rows 6
  // and 7. Steps and links must therefore be added in reading order.
  auto step = [&](const char* Number, std::initializer_list<const char*> Lines) {
    steps->addWidget(Line(Number, this), row, 0, Qt::AlignTop);
    for (const char* text : Lines) {
      steps->addWidget(Line(text, this), row++, 1);
    }
  };
  step("1)", {"Press the download link below and you will be directed to a",
              "download of a zip file that includes the file. Do not close before step 3."});
  QPushButton* lnkDownload = Link("Download lame encoder decoder here", this);
  lnkDownload->setObjectName("lnkDownload");
  steps->addWidget(lnkDownload, row++, 1, Qt::AlignLeft);
  step("2)", {"Open your encoder library folder by pressing the link below.",
              "Do not close before step 3."});
  QPushButton* lnkWindowsFolder = Link("Open my encoder library folder", this);
  lnkWindowsFolder->setObjectName("lnkWindowsFolder");
  steps->addWidget(lnkWindowsFolder, row++, 1, Qt::AlignLeft);
  step("3)", {"Unzip or copy the files \"lame_enc.dll\" and \"lame.exe\" to your ",
              "encoder library folder."});
  top->addLayout(steps);
  top->addSpacing(8);

  QPushButton* lnkClose = Link("Close this Window", this);
  lnkClose->setObjectName("lnkClose");
  top->addWidget(lnkClose, 0, Qt::AlignRight);
  top->setSizeConstraint(QLayout::SetFixedSize);

  // The address is read at the click, so a changed setting applies while the dialog is open.
  // fromUserInput also accepts an address typed without its scheme.
  connect(lnkDownload, &QPushButton::clicked, this,
          [this] { Open(QUrl::fromUserInput(DownloadUrl())); });
  connect(lnkWindowsFolder, &QPushButton::clicked, this,
          [this] { Open(QUrl::fromLocalFile(QString::fromStdString(platform::SystemFolder()))); });
  // Closing through this link counts as accepted, so Execute returns true; Esc makes it return
  // false.
  connect(lnkClose, &QPushButton::clicked, this, &QDialog::accept);
}

bool TFormDownloadLameEnc::Execute() {
  return exec() == QDialog::Accepted;
}

QString TFormDownloadLameEnc::DownloadUrl() {
  return QString::fromStdString(platform::Registry::CurrentUser().ReadString(
      kEncoderKey, "LameDownloadUrl", kDefaultDownloadUrl));
}

void TFormDownloadLameEnc::Open(const QUrl& Url) {
  // OpenUrl is tested before the call because calling an empty std::function throws. An invalid or
  // empty address, a missing handler and a handler that returns false all end in the same message.
  if (Url.isValid() && !Url.isEmpty() && OpenUrl && OpenUrl(Url)) {
    return;
  }
  platform::ShowMessageBox(
      platform::TMsgDlgType::mtError,
      tr("The address \"%1\" could not be opened.").arg(Url.toDisplayString()).toStdString());
}

} // namespace brimla::dialogs
