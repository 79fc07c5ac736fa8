// Shared by the encoder shell's window tests: driving a modal dialog from
// inside its own event loop, with a watchdog so a dialog that never closes
// fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>
#include <functional>

namespace brimla::test {

class ModalWatchdog {
public:
  explicit ModalWatchdog(QDialog& Dialog, int Milliseconds = 15000) {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [&Dialog] {
      ADD_FAILURE() << "the modal dialog did not close by itself";
      Dialog.done(-1);
    });
    FTimer.start(Milliseconds);
  }

private:
  QTimer FTimer;
};

// Runs Step once the modal loop of Dialog that starts next is running (not
// at all when Dialog is gone first).
inline void WhenShown(QDialog& Dialog, std::function<void()> Step) {
  QTimer::singleShot(0, &Dialog, std::move(Step));
}

} // namespace brimla::test
