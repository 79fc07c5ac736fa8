/*
 * Passes notifications from the posting threads to one worker, which handles them in order. Ready
 * is signalled when the worker starts and again when it ends, so each signal must be waited for
 * before the next.
 */
#include "audio/MMWaveDevice.h"

namespace brimla::audio {

void TMMEvent::Set() {
  std::lock_guard<std::mutex> g(FLock);
  FSet = true;
  FCond.notify_all();
}

bool TMMEvent::Wait(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(FLock);
  bool got = FCond.wait_for(g, Timeout, [this] { return FSet; });
  // Cleared under the lock: a Set before the Wait is not lost, but two Sets without a Wait between
  // them count as one.
  FSet = false;
  return got;
}

TMMWaveThread::TMMWaveThread(TMMCustomSoundComponent* Owner, THandler Handler, TFailed Failed,
                             bool DrainOnQuit)
    : TMMDSPThread(Owner), FHandler(std::move(Handler)), FOnFailed(std::move(Failed)),
      FDrainOnQuit(DrainOnQuit) {}

void TMMWaveThread::Post(uintptr_t Tag, ChainHeader* H) {
  std::lock_guard<std::mutex> g(FLock);
  FQueue.push_back({Tag, H});
  FCond.notify_all();
}

void TMMWaveThread::Flush() {
  std::lock_guard<std::mutex> g(FLock);
  FQueue.clear();
}

void TMMWaveThread::SetQuit() {
  std::lock_guard<std::mutex> g(FLock);
  FQuit = true;
  FCond.notify_all();
}

void TMMWaveThread::Execute() {
  Ready.Set();
  try {
    for (;;) {
      TMsg msg;
      {
        std::unique_lock<std::mutex> g(FLock);
        FCond.wait(g, [this] { return FQuit || !FQueue.empty(); });
        if (FQuit && (!FDrainOnQuit || FQueue.empty())) {
          break;
        }
        msg = FQueue.front();
        FQueue.pop_front();
      }
      // Called without the lock, so the handler may post or flush; Flush cannot recall the message
      // already taken.
      FHandler(msg.Tag, msg.Header);
    }
  } catch (const std::exception& e) {
    FFailed = true;
    // The device is closed on the main thread.
    FOnFailed(e.what());
  }
  Ready.Set();
}

} // namespace brimla::audio
