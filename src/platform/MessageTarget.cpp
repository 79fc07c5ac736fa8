#include "platform/MessageTarget.h"

#include <atomic>
#include <mutex>

#include "platform/MainThread.h"

namespace brimla::platform {

struct TMessageTarget::State {
  // Held while a message runs so that destruction waits for it to end; recursive
  // because a handler may destroy its own target.
  std::recursive_mutex Lock;
  bool Alive = true;
  TMessageHandler Handler;
  std::atomic<int> Pending{0};
};

TMessageTarget::TMessageTarget(TMessageHandler Handler) : FState(std::make_shared<State>()) {
  FState->Handler = std::move(Handler);
}

TMessageTarget::~TMessageTarget() {
  std::lock_guard<std::recursive_mutex> g(FState->Lock);
  FState->Alive = false;
}

void TMessageTarget::Deliver(const std::shared_ptr<void>& Target, uint32_t Msg, uintptr_t WParam,
                             intptr_t LParam) {
  State* state = static_cast<State*>(Target.get());
  state->Pending.fetch_sub(1);
  std::lock_guard<std::recursive_mutex> g(state->Lock);
  if (!state->Alive) {
    return; // the target is gone: the message is dropped
  }
  // A copy: the handler may destroy the target and with it the function.
  TMessageHandler handler = state->Handler;
  handler(Msg, WParam, LParam);
}

void TMessageTarget::PostMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  FState->Pending.fetch_add(1);
  // Not a proc capturing the state: that would allocate at every post.
  MainThread::PostMessage(&Deliver, FState, Msg, WParam, LParam);
}

void TMessageTarget::SendMessage(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  auto state = FState;
  MainThread::Invoke([state, Msg, WParam, LParam] {
    std::lock_guard<std::recursive_mutex> g(state->Lock);
    if (state->Alive) {
      TMessageHandler handler = state->Handler;
      handler(Msg, WParam, LParam);
    }
  });
}

int TMessageTarget::Pending() const {
  return FState->Pending.load();
}

} // namespace brimla::platform
