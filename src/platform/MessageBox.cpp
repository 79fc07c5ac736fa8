/*
 * Passes message requests to one process-wide hook kept under a mutex, or prints them to standard
 * error when none is set.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

#include "platform/MainThread.h"

namespace brimla::platform {
namespace {
std::mutex GHookLock;
TMessageHook GHook;
} // namespace

TMessageHook SetMessageHook(TMessageHook Hook) {
  std::lock_guard<std::mutex> g(GHookLock);
  TMessageHook old = std::move(GHook);
  GHook = std::move(Hook);
  return old;
}

TModalResult ShowMessageBox(TMsgDlgType Type, const std::string& Text, TMsgButtons Buttons,
                            const std::string& Caption, TModalResult DefaultButton) {
  // Copied under the lock and called after its release, so a hook may show another box or call
  // SetMessageHook without deadlocking on the non-recursive mutex.
  TMessageHook hook;
  {
    std::lock_guard<std::mutex> g(GHookLock);
    hook = GHook;
  }
  TMessageRequest req{Type, Caption, Text, Buttons, DefaultButton};
  if (hook) {
    return hook(req);
  }
  // Indexed by the enum's value, so the order must follow TMsgDlgType: mtError is 1 and prints
  // "error".
  static const char* const kinds[] = {"warning", "error", "information", "confirmation", "message"};
  std::fprintf(stderr, "%s%s%s: %s\n", Caption.c_str(), Caption.empty() ? "" : " ",
               kinds[static_cast<int>(Type)], Text.c_str());
  return Buttons == TMsgButtons::mbYesNo || Buttons == TMsgButtons::mbYesNoCancel
             ? TModalResult::mrYes
             : TModalResult::mrOk;
}

void HandleApplicationException(const std::string& Text) {
  MainThread::Post([Text] { ShowMessageBox(TMsgDlgType::mtError, Text); });
}

} // namespace brimla::platform
