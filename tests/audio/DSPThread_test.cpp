// Device threads: RunSynchronized hands work to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/MMDSPObj.h"
#include "platform/MainThread.h"

using namespace brimla::platform;

namespace {
class TWorker : public brimla::audio::TMMDSPThread {
public:
  using TMMDSPThread::TMMDSPThread;
  std::atomic<bool> SawMain{false};
  std::atomic<bool> RanDirect{false};

protected:
  void Execute() override {
    brimla::audio::RunSynchronized([this] { SawMain = MainThread::IsMainThread(); }, nullptr);
  }
};
} // namespace

TEST(DispatcherThreaded, RunSynchronizedGoesThroughTheMainThreadFromDeviceThreads) {
  TWorker w(nullptr);
  w.Resume();
  w.WaitFor(); // processes the synchronised call while waiting
  EXPECT_TRUE(w.SawMain);

  // A plain thread that is no device thread runs the procedure itself.
  std::atomic<bool> onMain{true};
  std::thread t([&] {
    brimla::audio::RunSynchronized([&] { onMain = MainThread::IsMainThread(); }, nullptr);
  });
  t.join();
  EXPECT_FALSE(onMain);
}
