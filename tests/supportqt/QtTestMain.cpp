// Entry point of the window tests: one application object for every test,
// this thread as the main thread, and a settings store of the run's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  brimla::platform::MainThread::SetCurrentAsMain();
  std::string dir = (std::filesystem::temp_directory_path() / "brimla-reg-XXXXXX").string();
  if (mkdtemp(dir.data())) {
    setenv("BRIMLA_REGISTRY", (dir + "/registry.reg").c_str(), 0);
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return rc;
}
