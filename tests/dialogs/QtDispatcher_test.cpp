// The main-thread dispatcher with the program's event loop installed: work
// posted from any thread runs from the loop, and a wait on the main thread
// (stopping a device, waiting for a device thread) runs it too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audio/MMDSPObj.h"
#include "audio/MMWavIn.h"
#include "dialogs/QtPlatform.h"
#include "platform/MainThread.h"
#include "testdrivers/TestWaveIn.h"

using namespace brimla;
using namespace brimla::audio;
using platform::MainThread;
using namespace std::chrono_literals;

namespace {

class QtDispatcher : public ::testing::Test {
protected:
  QtDispatcher() { dialogs::InstallQtPlatform(); }
  ~QtDispatcher() override {
    QCoreApplication::processEvents();
    dialogs::UninstallQtPlatform();
    MainThread::ProcessMessages();
  }
};

class TSink : public TMMDSPComponent {
public:
  std::string Data;
  void BufferReady(ChainHeader* H) override {
    Data.append(H->lpData, H->dwBytesRecorded);
    TMMDSPComponent::BufferReady(H);
  }
};

class TSyncWorker : public TMMDSPThread {
public:
  using TMMDSPThread::TMMDSPThread;
  std::atomic<bool> RanOnMain{false};
  std::atomic<bool> Done{false};

protected:
  void Execute() override {
    Synchronize([this] { RanOnMain = MainThread::IsMainThread(); });
    Done = true;
  }
};

} // namespace

TEST_F(QtDispatcher, PostedWorkRunsFromTheEventLoopAndFromAWait) {
  std::vector<int> order;
  std::thread t([&] {
    for (int i = 0; i < 50; ++i) {
      MainThread::Post([&, i] { order.push_back(i); });
    }
  });
  t.join();
  // The event loop alone runs it.
  for (int i = 0; i < 100 && order.size() < 50; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[i], i);
  }

  // A wait on the main thread runs what a thread posts meanwhile, without the loop.
  std::atomic<bool> ran{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(5ms);
    MainThread::Post([&] { ran = true; });
  });
  EXPECT_TRUE(MainThread::WaitUntil([&] { return ran.load(); }, 2s));
  poster.join();
}

TEST_F(QtDispatcher, ADeviceThreadInSynchronizeIsWaitedFor) {
  TSyncWorker w(nullptr);
  w.Resume();
  // Bounded first, so that a dispatcher that cannot run the call fails here
  // instead of hanging in WaitFor.
  ASSERT_TRUE(MainThread::WaitUntil([&] { return w.Done.load(); }, 2s));
  w.WaitFor();
  EXPECT_TRUE(w.RanOnMain);
}

TEST_F(QtDispatcher, StoppingAWindowMessageWaveInputKeepsEveryBuffer) {
  platform::TTestWaveIn drv;
  drv.KeepProduced(true);
  drv.SetTone(440, 0.5);
  TMMWaveIn in(drv.Table());
  TSink sink;
  in.SetOutput(&sink);
  int errors = 0, stops = 0;
  in.OnError = [&](TMMDSPComponent*) { ++errors; };
  in.OnStop = [&](TMMDSPComponent*) { ++stops; };
  in.SetMode(TMMMode::mStereo);
  in.SetBitLength(TMMBits::b16Bit);
  in.SetSampleRate(44100);
  in.SetBufferSize(8096);
  ASSERT_EQ(in.GetCallBackMode(), TMMCBMode::cmWindow);

  in.StartDevice();
  // Full buffers come back and their messages are posted, not yet handled:
  // the stop must wait for them and hand them on.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(drv.Tick(), 8096u);
  }
  auto t0 = std::chrono::steady_clock::now();
  in.StopDevice();
  auto took = std::chrono::steady_clock::now() - t0;
  RecordProperty(
      "StopMicroseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));

  EXPECT_EQ(in.State(), wisOpen);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(sink.Data.size(), 3u * 8096);
  EXPECT_TRUE(sink.Data == drv.Produced()); // in order, nothing twice
  EXPECT_EQ(drv.Queued(), 0u);
  in.CloseDevice();
  EXPECT_EQ(in.State(), wisClose);
}

TEST_F(QtDispatcher, ASteadyInputLeavesTheEventLoopItsTurn) {
  // Every buffer handled brings the next, as an input faster than its
  // handler does (a file, or a backlog after a stall). The loop must still
  // get to its timers instead of handling buffers for as long as they come.
  constexpr int kSupply = 20000;
  platform::TTestWaveIn drv;
  drv.SetTone(440, 0.5);
  TMMWaveIn in(drv.Table());
  int handled = 0;
  struct TTicker : TMMDSPComponent {
    platform::TTestWaveIn* Drv = nullptr;
    int* Handled = nullptr;
    void BufferReady(ChainHeader* H) override {
      if (++*Handled < kSupply) {
        Drv->Tick();
      }
      TMMDSPComponent::BufferReady(H);
    }
  } ticker;
  ticker.Drv = &drv;
  ticker.Handled = &handled;
  in.SetOutput(&ticker);
  in.SetMode(TMMMode::mStereo);
  in.SetBitLength(TMMBits::b16Bit);
  in.SetSampleRate(44100);
  in.SetBufferSize(8096);
  in.StartDevice();
  ASSERT_EQ(drv.Tick(), 8096u);

  QEventLoop loop;
  int atTimer = -1;
  QTimer::singleShot(20, &loop, [&] {
    atTimer = handled;
    loop.quit();
  });
  loop.exec();
  EXPECT_GT(atTimer, 0);
  EXPECT_LT(atTimer, kSupply) << "the timer waited for the input to run dry";

  in.StopDevice();
  EXPECT_EQ(in.State(), wisOpen);
  in.CloseDevice();
  EXPECT_EQ(in.State(), wisClose);
}
