// The wave input's worker thread (cmThread) over the test driver's real-time
// clock: handlers on the worker, stops from both sides, a failing handler.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "audio/MMWavIn.h"
#include "platform/MainThread.h"
#include "testdrivers/TestWaveIn.h"

using namespace brimla::audio;
using namespace brimla::platform;

namespace {

class WaveInThreaded : public ::testing::Test {
protected:
  WaveInThreaded() : In(Drv.Table()) {
    In.SetMode(TMMMode::mStereo);
    In.SetBitLength(TMMBits::b16Bit);
    In.SetSampleRate(44100);
    In.SetBufferSize(1024); // about 6 ms a buffer: many handlers in a short test
    In.SetCallBackMode(TMMCBMode::cmThread);
    In.OnStop = [this](TMMDSPComponent*) {
      StopOnMain = MainThread::IsMainThread();
      ++Stops;
    };
    In.OnError = [this](TMMDSPComponent*) { ++Errors; };
    Drv.KeepProduced(true);
    Drv.SetNoise(3, 0.7);
    Drv.SetRealTime(true);
  }
  ~WaveInThreaded() override {
    Drv.SetRealTime(false);
    MainThread::ProcessMessages();
  }
  size_t Got() {
    std::lock_guard<std::mutex> g(Lock);
    return Data.size();
  }
  bool WaitFor(const std::function<bool()>& Done) {
    return MainThread::WaitUntil(Done, std::chrono::seconds(10));
  }

  TTestWaveIn Drv;
  TMMWaveIn In;
  std::mutex Lock;
  std::string Data;
  std::atomic<int> Stops{0};
  std::atomic<int> Errors{0};
  std::atomic<bool> StopOnMain{false};
};

TEST_F(WaveInThreaded, HandlersRunOnTheWorkerAndAStopFromMainEndsCleanly) {
  std::atomic<bool> onWorker{true};
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    if (MainThread::IsMainThread()) {
      onWorker = false;
    }
    std::lock_guard<std::mutex> g(Lock);
    Data.append(H->lpData, H->dwBytesRecorded);
  };
  In.StartDevice();
  ASSERT_TRUE(WaitFor([&] { return Got() >= 20 * 1024; }));
  int64_t p1 = In.Position();
  ASSERT_TRUE(WaitFor([&] { return In.Position() > p1; }));
  In.StopDevice();
  ASSERT_TRUE(WaitFor([&] { return In.State() == wisOpen; }));
  In.CloseDevice();
  EXPECT_EQ(In.State(), wisClose);
  EXPECT_TRUE(onWorker);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Errors, 0);
  // Everything delivered is the signal in order; a stop from outside may
  // drop only the partly filled tail.
  std::string produced = Drv.Produced();
  std::lock_guard<std::mutex> g(Lock);
  EXPECT_LE(Data.size(), produced.size());
  EXPECT_TRUE(Data == produced.substr(0, Data.size()));
}

TEST_F(WaveInThreaded, AStopFromAWorkerHandlerIsDeferredToTheMainThread) {
  std::atomic<int> handled{0};
  std::atomic<bool> stopSeenInside{false};
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    {
      std::lock_guard<std::mutex> g(Lock);
      Data.append(H->lpData, H->dwBytesRecorded);
    }
    if (++handled == 5) {
      In.StopDevice();
      In.CloseDevice();
      stopSeenInside = Stops.load() > 0;
    }
  };
  In.StartDevice();
  ASSERT_TRUE(WaitFor([&] { return In.State() == wisClose; }));
  EXPECT_FALSE(stopSeenInside);
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(StopOnMain);
  // Kept to the end: what came back after the stop was still delivered.
  std::lock_guard<std::mutex> g(Lock);
  EXPECT_GE(Data.size(), 5u * 1024);
  EXPECT_TRUE(Data == Drv.Produced().substr(0, Data.size()));
}

TEST_F(WaveInThreaded, AFailingHandlerClosesTheDeviceFromTheMainThread) {
  std::atomic<int> handled{0};
  In.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    if (++handled == 3) {
      throw std::runtime_error("handler failed");
    }
  };
  In.StartDevice();
  ASSERT_TRUE(WaitFor([&] { return In.State() == wisClose; }));
  EXPECT_EQ(Errors, 1);
  EXPECT_FALSE(Drv.IsOpen());
  // The component is usable again.
  In.OnBufferReady = nullptr;
  In.StartDevice();
  EXPECT_EQ(In.State(), wisOpen | wisRecord);
  In.CloseDevice();
  ASSERT_TRUE(WaitFor([&] { return In.State() == wisClose; }));
}

// The input is destroyed while a handler on the worker outlasts the stop's
// wait for the buffers: the chain behind it is stopped and closed only after
// that handler has delivered, so no buffer reaches a closed file.
TEST(WaveInThreadedEnd, DestroyedUnderALongHandlerDeliversNothingAfterTheChainCloses) {
  struct TEnd : public TMMDSPComponent {
    std::atomic<bool> Closed{false};
    std::atomic<int> Late{0};
    void BufferReady(ChainHeader* H) override {
      if (Closed) {
        ++Late;
      }
      TMMDSPComponent::BufferReady(H);
    }
    void Close() override {
      Closed = true;
      TMMDSPComponent::Close();
    }
  } end;
  TTestWaveIn drv;
  auto in = std::make_unique<TMMWaveIn>(drv.Table());
  in->SetMode(TMMMode::mStereo);
  in->SetBitLength(TMMBits::b16Bit);
  in->SetSampleRate(44100);
  in->SetBufferSize(1024);
  in->SetCallBackMode(TMMCBMode::cmThread);
  in->SetOutput(&end);
  std::atomic<bool> holding{false}, release{false};
  in->OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    if (holding.exchange(true)) {
      return;
    }
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  drv.SetNoise(3, 0.7);
  drv.SetRealTime(true);
  in->StartDevice();
  ASSERT_TRUE(MainThread::WaitUntil([&] { return holding.load(); }, std::chrono::seconds(10)));
  // Longer than a round of the destructor's wait for the driver.
  std::thread releaser([&] {
    std::this_thread::sleep_for(TMMCustomWaveIn::kDriverWait + std::chrono::milliseconds(500));
    release = true;
  });
  in.reset();
  releaser.join();
  drv.SetRealTime(false);
  MainThread::ProcessMessages();
  EXPECT_TRUE(end.Closed);
  EXPECT_EQ(end.Late, 0);
  EXPECT_FALSE(drv.IsOpen());
}

} // namespace
