// Shared by the encoder shell's controller and window tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "shell/BrimShell.h"
#include "support/TestSupport.h"

namespace brimla::test {

// A settings store, a current folder and message boxes of the test's own:
// those a controller shows once attached, and any shown through the hook.
class ShellEnv {
public:
  ShellEnv() : FRegistry("BRIMLA_REGISTRY", Dir.File("registry.reg")) {
    platform::Registry::Reset();
    FOldCwd = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path());
    FOldHook = platform::SetMessageHook([this](const platform::TMessageRequest& R) {
      Boxes.push_back(R.Text);
      return Answer;
    });
  }
  ~ShellEnv() {
    platform::SetMessageHook(FOldHook);
    std::filesystem::current_path(FOldCwd);
    platform::Registry::Reset();
  }
  platform::Registry& Reg() { return platform::Registry::CurrentUser(); }
  // Marks the first run as done so that no prompt comes up.
  void Installed() { Reg().WriteBool(shell::kShellKey, "Installed", true); }
  // The controller's message boxes, as its window would show them.
  void Attach(shell::TFormBrimShell& Shell) {
    Shell.OnMessage = [this](const platform::TMessageRequest& R) {
      Boxes.push_back(R.Text);
      return Answer;
    };
  }

  TempDir Dir;
  std::vector<std::string> Boxes;
  platform::TModalResult Answer = platform::TModalResult::mrOk;

private:
  ScopedEnv FRegistry;
  std::filesystem::path FOldCwd;
  platform::TMessageHook FOldHook;
};

} // namespace brimla::test
