// Helpers of the dialog tests: running a modal dialog with a script, and a
// stand-in for the desktop's browser.
#pragma once

#include <QDialog>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/Help.h"
#include "platform/MessageBox.h"

namespace brimla::test {

// Call at the end of a script that should have closed Dialog: if it is still
// open on the next turn of its loop, it ends with result 2 (neither Accepted
// nor Rejected), so a close that did not work fails the test instead of hanging it.
inline void CloseIfStillOpen(QDialog& Dialog) {
  QTimer::singleShot(0, &Dialog, [&Dialog] {
    if (Dialog.isVisible()) {
      Dialog.done(2);
    }
  });
}

// Takes the place of the desktop's browser while it lives: the help launcher
// hands pages to the text browser, whose source() then tells which page was
// opened.
class BrowserStandIn {
public:
  BrowserStandIn() {
    dialogs::SetHelpLauncher(
        [this](const QUrl& Page, std::function<void()>) { FBrowser.setSource(Page); });
  }
  ~BrowserStandIn() { dialogs::SetHelpLauncher(nullptr); }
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
