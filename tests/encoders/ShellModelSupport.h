// Shared by the MP3 options, external encoder and command runner tests: a
// settings store and a system folder of the test's own, and the message boxes
// the code under test shows.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

namespace brimla::test {

class ShellModelEnv {
public:
  ShellModelEnv()
      : FRegistry(std::make_unique<ScopedEnv>("BRIMLA_REGISTRY", Dir.File("registry.reg"))),
        FSystem(std::make_unique<ScopedEnv>("BRIMLA_SYSTEM_DIR", Dir.File("system"))) {
    std::filesystem::create_directories(Dir.File("system"));
    platform::Registry::Reset();
    FOldHook = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R.Text);
      return platform::TModalResult::mrOk;
    });
  }
  ~ShellModelEnv() {
    platform::SetMessageHook(FOldHook);
    FSystem.reset();
    FRegistry.reset();
    platform::Registry::Reset();
  }
  ShellModelEnv(const ShellModelEnv&) = delete;
  ShellModelEnv& operator=(const ShellModelEnv&) = delete;

  std::string SystemDir() const { return Dir.File("system"); }
  platform::Registry& Reg() { return platform::Registry::CurrentUser(); }

  TempDir Dir;
  std::vector<std::string> Boxes;

private:
  std::unique_ptr<ScopedEnv> FRegistry;
  std::unique_ptr<ScopedEnv> FSystem;
  platform::TMessageHook FOldHook;
};

} // namespace brimla::test
