// The main-thread dispatcher: work posted from any thread runs on the main
// thread, in order. Tests and command-line use drain a plain queue with
// ProcessMessages(); the programs install a poster that hands work to the
// Qt event loop.
#pragma once

#include <chrono>
#include <functional>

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
  // Runs Proc on the main thread and waits for it; runs directly on the main thread.
  static void Invoke(const TMainThreadProc& Proc);
  // Runs what is queued in the plain queue (main thread only). Returns the count.
  static int ProcessMessages();
  // Waits until Done() is true or the timeout passes, processing messages
  // meanwhile when called on the main thread. Returns Done().
  static bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);

  // Installed by a program's event loop: Poster takes each posted proc and must
  // run it on the main thread later. Pass nullptr to go back to the plain queue.
  static void SetPoster(std::function<void(TMainThreadProc)> Poster);
  // Wakes a thread blocked in WaitUntil (called after posting by a custom poster).
  static void Wake();
};

} // namespace brimla::platform
