// The main-thread dispatcher: work posted from any thread runs on the main
// thread, in order. There is one queue. Tests and command-line use drain it
// with ProcessMessages(); a program's event loop watches NotifyHandle() and
// drains it with RunPosted(). A wait on the main thread runs what is posted
// while it waits, whoever else drains the queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace brimla::platform {

using TMainThreadProc = std::function<void()>;

class MainThread {
public:
  // Makes the calling thread the main thread (the first thread that asks
  // IsMainThread() is taken otherwise).
  static void SetCurrentAsMain();
  static bool IsMainThread();

  // Queues Proc for the main thread; safe from any thread, never blocks on it.
  static void Post(TMainThreadProc Proc);
  // Queues Fn(Target, Msg, WParam, LParam) for the main thread, in order with
  // Post. Allocates nothing once the queue has grown to what is pending at
  // most: devices post one message per buffer.
  using TMessageProc = void (*)(const std::shared_ptr<void>& Target, uint32_t Msg, uintptr_t WParam,
                                intptr_t LParam);
  static void PostMessage(TMessageProc Fn, std::shared_ptr<void> Target, uint32_t Msg,
                          uintptr_t WParam, intptr_t LParam);
  // Runs Proc on the main thread and waits for it; runs directly on the main thread.
  static void Invoke(const TMainThreadProc& Proc);
  // Runs what is queued until the queue is empty (main thread only). Returns the count.
  static int ProcessMessages();
  // Runs at most what was queued when called (main thread only), so that an
  // event loop fed by a steady stream of posts still gets its turn. Returns the count.
  static int RunPosted();
  // Waits until Done() is true or the timeout passes, running posted work
  // meanwhile when called on the main thread (a round at a time, looking at
  // Done() between rounds). Returns Done().
  static bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);

  // A file descriptor (an eventfd) that becomes readable while work is queued,
  // for an event loop to watch; created on the first call, open until exit.
  // The loop calls RunPosted() when it fires; the descriptor is reset there.
  static int NotifyHandle();
  // Wakes a thread blocked in WaitUntil, for a condition that changed without a post.
  static void Wake();
};

} // namespace brimla::platform
