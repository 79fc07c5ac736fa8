// The wave output's worker thread (cmThread) over the test driver's real-time
// clock: handlers on the worker, stops from both sides, repositioning the
// player while it plays, a failing handler.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "WaveOutTestUtil.h"
#include "audio/MMWPlay.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla::audio;
using namespace brimla::platform;
using namespace brimla::test::waveout;
using brimla::test::wave::Pattern;
using brimla::test::wave::Pcm;

namespace {

bool WaitFor(const std::function<bool()>& Done) {
  return MainThread::WaitUntil(Done, std::chrono::seconds(20));
}

class WaveOutThreaded : public ::testing::Test {
protected:
  WaveOutThreaded() : Out(Drv.Table()) {
    WAVEFORMATEX f = Pcm(16, 2, 44100);
    Out.SetWaveFormat(&f);
    Out.SetBufferSize(1024); // about 6 ms a buffer
    Out.SetNumBuffers(4);
    Out.SetCallBackMode(TMMCBMode::cmThread);
    Src.Attach(Out);
    Out.OnStop = [this](TMMDSPComponent*) {
      StopOnMain = MainThread::IsMainThread();
      ++Stops;
    };
    Out.OnError = [this](TMMDSPComponent*) { ++Errors; };
    Out.OnBufferReady = [this](TMMDSPComponent*, ChainHeader* H) {
      if (MainThread::IsMainThread()) {
        OnWorker = false;
      }
      std::lock_guard<std::mutex> g(Lock);
      Ready.append(H->lpData, H->dwBytesRecorded);
    };
    Drv.SetRealTime(true);
  }
  ~WaveOutThreaded() override {
    Drv.SetRealTime(false);
    MainThread::ProcessMessages();
  }
  size_t ReadyBytes() {
    std::lock_guard<std::mutex> g(Lock);
    return Ready.size();
  }

  TTestWaveOut Drv;
  TMMWaveOut Out;
  TSource Src;
  std::mutex Lock;
  std::string Ready;
  std::atomic<int> Stops{0};
  std::atomic<int> Errors{0};
  std::atomic<bool> StopOnMain{false};
  std::atomic<bool> OnWorker{true};
};

TEST_F(WaveOutThreaded, PlaysToTheEndWithHandlersOnTheWorker) {
  Src.Data = Pattern(64 * 1024 + 100, 41);
  Out.StartDevice();
  ASSERT_TRUE(WaitFor([&] { return Stops.load() > 0; }));
  MainThread::ProcessMessages();
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(StopOnMain);
  EXPECT_TRUE(OnWorker);
  EXPECT_EQ(Errors, 0);
  EXPECT_TRUE(Drv.Played() == Src.Data);
  std::lock_guard<std::mutex> g(Lock);
  EXPECT_TRUE(Ready == Src.Data);
}

TEST_F(WaveOutThreaded, AStopFromMainWhilePlayingEndsCleanly) {
  Src.Data = Pattern(2000 * 1024, 42); // far more than the test plays
  Out.StartDevice();
  ASSERT_TRUE(WaitFor([&] { return ReadyBytes() >= 20 * 1024; }));
  int64_t p1 = Out.Position64();
  ASSERT_TRUE(WaitFor([&] { return Out.Position64() > p1; }));
  Out.StopDevice();
  ASSERT_TRUE(WaitFor([&] { return Out.State() == wosOpen; }));
  Out.CloseDevice();
  EXPECT_EQ(Out.State(), wosClose);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Errors, 0);
  std::string played = Drv.Played();
  EXPECT_EQ(Src.Data.compare(0, played.size(), played), 0); // a prefix, in order
}

// A flush refills the buffers and a hold lets the owner move the source:
// either one that outwaits a running handler reports it instead of going on.
TEST_F(WaveOutThreaded, AWaitThatOutwaitsAHandlerReportsAndLeavesItsBuffer) {
  struct {
    const char* Name;
    std::function<void(TMMWaveOut&)> Op;
  } cases[] = {
      {"Flush", [](TMMWaveOut& O) { O.Flush(); }},
      {"HoldHandlers",
       [](TMMWaveOut& O) {
         O.PauseDevice(); // as the player does before it moves the file
         O.HoldHandlers();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Src.Data = Pattern(2000 * 1024, 44);
    Src.Pos = 0;
    Errors = 0;
    Stops = 0;
    std::atomic<bool> holding{false}, release{false}, changed{false}, inHandler{false};
    Out.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
      if (holding.exchange(true)) {
        return;
      }
      inHandler = true;
      // Holds its buffer longer than the wait, then checks it is untouched.
      std::string seen(H->lpData, H->dwBytesRecorded);
      while (!release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      changed = seen != std::string(H->lpData, H->dwBytesRecorded);
      inHandler = false;
    };
    Out.StartDevice();
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    std::string text;
    try {
      c.Op(Out);
    } catch (const EMMWaveOutError& e) {
      text = e.what();
    }
    bool returnedUnderAHandler = text.empty() && inHandler;
    EXPECT_FALSE(returnedUnderAHandler);
    EXPECT_EQ(text, "WaveOutReset:\n\rA buffer handler did not finish");
    EXPECT_GE(Errors, 1);
    release = true;
    // The device closes once the handler has let go of its buffer.
    ASSERT_TRUE(WaitFor([&] { return Out.State() == wosClose; }));
    EXPECT_FALSE(changed);
    EXPECT_EQ(Stops, 1);
    EXPECT_FALSE(Drv.IsOpen());
    Out.OnBufferReady = nullptr;
  }
}

// A stop from main resets the driver while a handler on the worker is still
// filling its buffer: that buffer must not go to the device after the reset,
// where it would play on, after a gap, until the stop completes.
TEST_F(WaveOutThreaded, AStopDuringAFillSendsNothingAfterTheReset) {
  Drv.SetRealTime(false); // the test plays by hand
  Src.Data = Pattern(2000 * 1024, 46);
  auto load = Out.OnBufferLoad;
  std::atomic<bool> filling{false}, release{false};
  Out.OnBufferLoad = [&](TMMDSPComponent* S, ChainHeader* H, bool& More) {
    if (!MainThread::IsMainThread() && !filling.exchange(true)) {
      while (!release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    load(S, H, More);
  };
  Out.StartDevice();
  ASSERT_GT(Drv.Play(), 0u); // one buffer done: its handler fills it again
  ASSERT_TRUE(WaitFor([&] { return filling.load(); }));
  int writes = Drv.Calls("Write");
  Out.StopDevice();
  release = true;
  ASSERT_TRUE(WaitFor([&] { return Out.State() == wosOpen; }));
  EXPECT_EQ(Drv.Calls("Write"), writes);
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(Errors, 0);
}

// The device is destroyed while a handler on the worker outlasts every wait:
// it still closes the driver, after the handler has let go of its buffer.
TEST(WaveOutThreadedEnd, DestroyedUnderALongHandlerClosesTheDriver) {
  TTestWaveOut drv;
  auto out = std::make_unique<TMMWaveOut>(drv.Table());
  WAVEFORMATEX f = Pcm(16, 2, 44100);
  out->SetWaveFormat(&f);
  out->SetBufferSize(1024);
  out->SetNumBuffers(4);
  out->SetCallBackMode(TMMCBMode::cmThread);
  TSource src;
  src.Data = Pattern(2000 * 1024, 45);
  src.Attach(*out);
  std::atomic<bool> holding{false}, release{false}, changed{false};
  out->OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    if (holding.exchange(true)) {
      return;
    }
    std::string seen(H->lpData, H->dwBytesRecorded);
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    changed = seen != std::string(H->lpData, H->dwBytesRecorded);
  };
  drv.SetRealTime(true);
  out->StartDevice();
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  // Longer than the destructor's own wait for the handlers.
  std::thread releaser([&] {
    std::this_thread::sleep_for(TMMWaveOut::kThreadWait + std::chrono::seconds(1));
    release = true;
  });
  out.reset();
  releaser.join();
  drv.SetRealTime(false);
  MainThread::ProcessMessages();
  EXPECT_FALSE(changed);
  EXPECT_FALSE(drv.IsOpen());
}

// The failure reaches the owner through OnError, as one no caller hears of;
// the owner shows it (the engine shows no box).
TEST_F(WaveOutThreaded, AFailingHandlerClosesTheDeviceAndReachesTheApplication) {
  TBoxCatcher boxes;
  Src.Data = Pattern(400 * 1024, 43);
  std::atomic<int> calls{0};
  std::mutex reportLock;
  std::string text;
  bool raised = true;
  Out.OnError = [&](TMMDSPComponent*) {
    std::lock_guard<std::mutex> g(reportLock);
    ++Errors;
    text = Out.ErrorText();
    raised = Out.ErrorRaised();
  };
  Out.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) {
    if (++calls == 5) {
      throw std::runtime_error("meter broke");
    }
  };
  Out.StartDevice();
  ASSERT_TRUE(WaitFor([&] { return Out.State() == wosClose; }));
  EXPECT_EQ(Errors, 1);
  std::lock_guard<std::mutex> g(reportLock);
  EXPECT_EQ(text, "meter broke");
  EXPECT_FALSE(raised);
  EXPECT_TRUE(boxes.Boxes.empty());
  EXPECT_FALSE(Drv.IsOpen());
}

TEST(PlayerThreaded, RepositioningWhilePlayingContinuesFromTheNewPlace) {
  brimla::test::TempDir dir;
  std::string data = Pattern(600 * 1024, 44);
  brimla::test::WriteFileBytes(dir.File("t.wav"), WavFile(Pcm(16, 2, 44100), data));
  TTestWaveOut drv;
  TMMWavePlayer p(drv.Table());
  p.SetCallBackMode(TMMCBMode::cmThread);
  p.SetBufferSize(1024);
  p.SetNumBuffers(4);
  p.SetTimeFormat(TMMTimeFormats::tfByte);
  p.SetFileName(dir.File("t.wav"));
  std::atomic<int> pauses{0}, stops{0};
  p.OnPause = [&](TMMDSPComponent*) { ++pauses; };
  p.OnRestart = [&](TMMDSPComponent*) { ++pauses; };
  p.OnStop = [&](TMMDSPComponent*) { ++stops; };
  drv.SetRealTime(true);
  p.Play();
  int64_t last = 0;
  for (int64_t pos : {400 * 1024, 100 * 1024, 560 * 1024}) {
    ASSERT_TRUE(WaitFor([&] { return p.Position() > last + 8 * 1024; }));
    p.SetPosition(pos);
    EXPECT_GE(p.Position(), pos);
    last = pos;
  }
  ASSERT_TRUE(WaitFor([&] { return p.State() == wosClose; }));
  drv.SetRealTime(false);
  MainThread::ProcessMessages();
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(stops, 1);
  // Whatever came before the last move, the playback ends with the file
  // from the last position on.
  std::string played = drv.Played();
  std::string tail = data.substr(560 * 1024);
  ASSERT_GE(played.size(), tail.size());
  EXPECT_TRUE(played.compare(played.size() - tail.size(), tail.size(), tail) == 0);
}

} // namespace
