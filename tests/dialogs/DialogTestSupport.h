// Helpers of the dialog tests: running a modal dialog with a script, and a
// stand-in for the desktop's browser.
#pragma once

#include <QDesktopServices>
#include <QDialog>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace brimla::test {

// Runs Execute (which shows Dialog modally) and, once the dialog's loop is
// running, Script, which must close the dialog.
template <class ExecuteFn>
bool RunModal(QDialog& Dialog, const std::function<void()>& Script, ExecuteFn Execute) {
  QTimer::singleShot(0, &Dialog, Script);
  return Execute();
}

// Takes the place of the browser for file:// addresses while it lives:
// QDesktopServices::openUrl hands them to the text browser, whose source()
// then tells which page was opened.
class BrowserStandIn {
public:
  BrowserStandIn() { QDesktopServices::setUrlHandler("file", &FBrowser, "setSource"); }
  ~BrowserStandIn() { QDesktopServices::unsetUrlHandler("file"); }
  QUrl Opened() const { return FBrowser.source(); }

private:
  QTextBrowser FBrowser;
};

// Collects the message boxes shown while it lives; answers OK.
class MessageCatcher {
public:
  MessageCatcher() {
    FOld = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Shown.push_back(R);
      return platform::TModalResult::mrOk;
    });
  }
  ~MessageCatcher() { platform::SetMessageHook(FOld); }
  std::vector<platform::TMessageRequest> Shown;

private:
  platform::TMessageHook FOld;
};

} // namespace brimla::test
