// Test entry point: this thread is the main thread, and the settings store is
// a file of the run's own so that tests never touch the user's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
  brimla::platform::MainThread::SetCurrentAsMain();
  std::string dir = (std::filesystem::temp_directory_path() / "brimla-reg-XXXXXX").string();
  if (mkdtemp(dir.data())) {
    setenv("BRIMLA_REGISTRY", (dir + "/registry.reg").c_str(), 0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir);
  return rc;
}
