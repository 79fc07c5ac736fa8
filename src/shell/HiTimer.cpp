/*
 * Run keeps the deadlines on the worker thread and posts a message when no earlier one is waiting;
 * the handler of FTarget takes it and calls OnTimer. SetEnabled starts that thread on first use
 * and afterwards only pauses or resumes it through FRunning. The destructor ends it through FQuit.
 */
#include "shell/HiTimer.h"

#include <chrono>

namespace brimla::shell {

THiTimer::THiTimer(int IntervalMs)
    : FInterval(IntervalMs), FTarget([this](uint32_t, uintptr_t, intptr_t) {
        // Cleared before OnTimer runs, so a tick that falls due during a long handler can still be
        // posted.
        FTickPending = false;
        // A tick that was under way when the timer was disabled is dropped.
        if (FEnabled && OnTimer) {
          OnTimer();
        }
      }) {}

THiTimer::~THiTimer() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FQuit = true;
    FRunning = false;
  }
  FWake.notify_all();
  if (FThread.joinable()) {
    FThread.join();
  }
}

void THiTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) {
    return;
  }
  FEnabled = Value;
  {
    std::lock_guard<std::mutex> g(FLock);
    FRunning = Value;
  }
  FWake.notify_all();
  if (Value && !FThread.joinable()) {
    FThread = std::thread([this] { Run(); });
  }
}

void THiTimer::Run() {
  std::unique_lock<std::mutex> g(FLock);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    FWake.wait(g, [&] { return FQuit || FRunning; });
    if (FQuit) {
      return;
    }
    next += std::chrono::milliseconds(FInterval);
    auto now = std::chrono::steady_clock::now();
    // After a pause or a late wake-up the schedule restarts from now: a deadline 250 ms in the
    // past becomes now + FInterval, not a run of overdue ticks.
    if (next < now) {
      next = now + std::chrono::milliseconds(FInterval);
    }
    FWake.wait_until(g, next, [&] { return FQuit || !FRunning; });
    if (FQuit) {
      return;
    }
    if (FRunning && !FTickPending.exchange(true)) {
      FTarget.PostMessage(1);
    }
  }
}

} // namespace brimla::shell
