// A hidden notification window: messages posted to it from any thread are
// handled on the main thread, and dropped once the target is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace brimla::platform {

using TMessageHandler = std::function<void(uint32_t Msg, uintptr_t WParam, intptr_t LParam)>;

class TMessageTarget {
public:
  explicit TMessageTarget(TMessageHandler Handler);
  ~TMessageTarget();
  TMessageTarget(const TMessageTarget&) = delete;
  TMessageTarget& operator=(const TMessageTarget&) = delete;

  // Queues the message for the main thread; returns at once.
  void PostMessage(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0);
  // Handles the message on the main thread and returns when it has run.
  void SendMessage(uint32_t Msg, uintptr_t WParam = 0, intptr_t LParam = 0);
  // Messages posted but not yet handled.
  int Pending() const;

private:
  struct State;
  static void Deliver(const std::shared_ptr<void>& Target, uint32_t Msg, uintptr_t WParam,
                      intptr_t LParam);
  std::shared_ptr<State> FState;
};

} // namespace brimla::platform
