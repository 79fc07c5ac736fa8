// The recorder window tests' surroundings, shared by their files: the
// controller tests' settings store, folder and message boxes, with the Qt
// hooks of the running program and an input device of the test's own.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

#include "../recorder/RecorderTestSupport.h"
#include "dialogs/QtPlatform.h"
#include "recorder/FormAudioRecorderMain.h"
#include "testdrivers/TestWaveIn.h"

namespace brimla::test {

// Turns the event loop until Done() or the time is up; returns Done().
inline bool RunEventsUntil(const std::function<bool()>& Done, int Milliseconds) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return Done();
}

class RecorderWindowEnv : public RecorderEnv {
public:
  RecorderWindowEnv() {
    dialogs::InstallQtPlatform();
    CatchBoxes(); // over the Qt message boxes just installed
    Answer = platform::TModalResult::mrNo;
    Input.SetTone(440, 0.5);
  }
  ~RecorderWindowEnv() { dialogs::UninstallQtPlatform(); }
  recorder::TRecorderDrivers Drivers() {
    recorder::TRecorderDrivers d;
    d.WaveIn = Input.Table();
    return d;
  }

  platform::TTestWaveIn Input;
};

} // namespace brimla::test
