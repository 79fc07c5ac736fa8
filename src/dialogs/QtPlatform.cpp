/*
 * Routes two services of the platform layer into Qt. Work posted to MainThread makes its
 * descriptor readable, a socket notifier sees that in the event loop, and RunPosted then drains
 * the queue. A message request goes through the hook to ShowQtBox, which translates type, buttons
 * and default button into Qt's values and the pressed button back into a TModalResult. The title
 * kept here serves as caption for requests that bring none, and the notifier outlives an uninstall
 * so that a later install can use it again.
 */
#include "dialogs/QtPlatform.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>

#include "platform/MainThread.h"
#include "platform/MessageBox.h"

namespace brimla::dialogs {

namespace {

QString gTitle;
// Runs the dispatcher's queue from the event loop whenever work is posted.
QPointer<QSocketNotifier> gPosted;

QMessageBox::Icon IconOf(platform::TMsgDlgType Type) {
  switch (Type) {
  case platform::TMsgDlgType::mtWarning:
    return QMessageBox::Warning;
  case platform::TMsgDlgType::mtError:
    return QMessageBox::Critical;
  case platform::TMsgDlgType::mtInformation:
    return QMessageBox::Information;
  case platform::TMsgDlgType::mtConfirmation:
    return QMessageBox::Question;
  case platform::TMsgDlgType::mtCustom:
    break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(platform::TMsgButtons Buttons) {
  switch (Buttons) {
  case platform::TMsgButtons::mbOK:
    return QMessageBox::Ok;
  case platform::TMsgButtons::mbOKCancel:
    return QMessageBox::Ok | QMessageBox::Cancel;
  case platform::TMsgButtons::mbYesNo:
    return QMessageBox::Yes | QMessageBox::No;
  case platform::TMsgButtons::mbYesNoCancel:
    return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  case platform::TMsgButtons::mbOKNo:
    return QMessageBox::Ok | QMessageBox::No;
  }
  // Reached only by a value outside the enum; the box then still has a button to close it with.
  return QMessageBox::Ok;
}

platform::TModalResult ShowQtBox(const platform::TMessageRequest& R) {
  QMessageBox box(IconOf(R.Type), R.Caption.empty() ? gTitle : QString::fromStdString(R.Caption),
                  QString::fromStdString(R.Text), ButtonsOf(R.Buttons),
                  QApplication::activeWindow());
  switch (R.DefaultButton) {
  case platform::TModalResult::mrOk:
    box.setDefaultButton(QMessageBox::Ok);
    break;
  case platform::TModalResult::mrCancel:
    box.setDefaultButton(QMessageBox::Cancel);
    break;
  case platform::TModalResult::mrYes:
    box.setDefaultButton(QMessageBox::Yes);
    break;
  case platform::TModalResult::mrNo:
    box.setDefaultButton(QMessageBox::No);
    break;
  // With no default named, Qt chooses the default button itself.
  default:
    break;
  }
  switch (box.exec()) {
  case QMessageBox::Ok:
    return platform::TModalResult::mrOk;
  case QMessageBox::Cancel:
    return platform::TModalResult::mrCancel;
  case QMessageBox::Yes:
    return platform::TModalResult::mrYes;
  case QMessageBox::No:
    return platform::TModalResult::mrNo;
  // A result that is none of the four buttons counts as Cancel, so it is never taken for consent.
  default:
    return platform::TModalResult::mrCancel;
  }
}

} // namespace

void InstallQtPlatform() {
  // Without a desktop session no icon theme is set; the freedesktop default
  // theme fills in for the icons the windows ask for.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == "hicolor") {
    QIcon::setFallbackThemeName("Adwaita");
  }
  // Must run on the thread that owns the event loop, since posted work is meant to run there.
  platform::MainThread::SetCurrentAsMain();
  // The notifier is a child of qApp and dies with it, which sets the QPointer to null; a second
  // install under the same application skips this block, one under a new application makes a new
  // notifier.
  if (!gPosted) {
    // The engine's queue stays the only queue: the loop drains it when its
    // descriptor fires, and a wait on the main thread drains it too.
    int fd = platform::MainThread::NotifyHandle();
    // A negative handle leaves gPosted null, and the checks on it below and in UninstallQtPlatform
    // allow for that.
    if (fd >= 0) {
      gPosted = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
      QObject::connect(gPosted, &QSocketNotifier::activated,
                       [] { platform::MainThread::RunPosted(); });
    }
  }
  if (gPosted) {
    gPosted->setEnabled(true);
  }
  platform::SetMessageHook(ShowQtBox);
}

void UninstallQtPlatform() {
  if (gPosted) {
    // Disabled, not deleted: InstallQtPlatform finds it again and only has to enable it.
    gPosted->setEnabled(false);
  }
  platform::SetMessageHook(nullptr);
}

void SetApplicationTitle(const QString& Title) {
  gTitle = Title;
  QApplication::setApplicationDisplayName(Title);
}

QString ApplicationTitle() {
  return gTitle;
}

} // namespace brimla::dialogs
