// A periodic timer whose ticks come from a thread of its own and are handed
// to the main thread, where OnTimer runs. Ticks that the main thread has not
// taken yet are not queued up again: a busy window sees one tick, not a burst.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/MessageTarget.h"

namespace brimla::shell {

class THiTimer {
public:
  explicit THiTimer(int IntervalMs = 100);
  ~THiTimer();
  THiTimer(const THiTimer&) = delete;
  THiTimer& operator=(const THiTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  int Interval() const { return FInterval; }

  std::function<void()> OnTimer;

private:
  void Run();

  int FInterval;
  bool FEnabled = false; // main thread only
  std::atomic<bool> FTickPending{false};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FRunning = false; // under FLock: the thread should tick
  bool FQuit = false;
  std::thread FThread;
  platform::TMessageTarget FTarget;
};

} // namespace brimla::shell
