// An OnError handler that stops or closes its device: the error is reported
// once every lock of the device is let go, so the handler neither deadlocks
// nor finds the device half stopped, and the device ends closed. Failures
// raised to a caller on the main thread and failures inside a buffer handler
// on the worker, over the test drivers' real-time clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "WaveOutTestUtil.h"
#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"
#include "platform/MainThread.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla::audio;
using namespace brimla::platform;
using brimla::test::wave::Pattern;

namespace {

// A deadlock cannot be waited out: past the limit the run ends with a message.
class TWatchdog {
public:
  explicit TWatchdog(std::string What) : FWhat(std::move(What)), FThread([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FDone = true;
    }
    FCond.notify_all();
    FThread.join();
  }

private:
  void Watch() {
    std::unique_lock<std::mutex> g(FLock);
    if (!FCond.wait_for(g, std::chrono::seconds(60), [this] { return FDone; })) {
      std::fprintf(stderr, "deadlocked: %s\n", FWhat.c_str());
      std::abort();
    }
  }
  std::string FWhat;
  std::mutex FLock;
  std::condition_variable FCond;
  bool FDone = false;
  std::thread FThread;
};

bool WaitFor(const std::function<bool()>& Done) {
  return MainThread::WaitUntil(Done, std::chrono::seconds(20));
}

enum class THandler { Stop, Close };

const char* Name(THandler H) {
  return H == THandler::Stop ? "OnError stops" : "OnError closes";
}

TEST(WaveInOnErrorThreaded, AHandlerThatStopsOrClosesTheDeviceEndsItClosed) {
  struct {
    const char* Name;
    const char* Call;     // the driver call that fails once
    bool InHandler;       // fails in a buffer handler on the worker, else in StopDevice
    const char* Expected; // the start of the error's text
  } cases[] = {
      {"Stop fails in StopDevice", "Stop", false, "WaveInStop:"},
      {"Reset fails in StopDevice", "Reset", false, "WaveInReset:"},
      {"AddBuffer fails on the worker", "AddBuffer", true, "WaveInAddBuffer:"},
  };
  for (const auto& c : cases) {
    for (THandler handler : {THandler::Stop, THandler::Close}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + Name(handler));
      TTestWaveIn drv;
      TMMWaveIn in(drv.Table());
      in.SetMode(TMMMode::mStereo);
      in.SetBitLength(TMMBits::b16Bit);
      in.SetSampleRate(44100);
      in.SetBufferSize(1024);
      in.SetCallBackMode(TMMCBMode::cmThread);
      std::atomic<int> errors{0}, delivered{0};
      std::mutex textLock;
      std::string text;
      in.OnError = [&](TMMDSPComponent*) {
        if (++errors > 1) {
          return; // what the close reports after the failure
        }
        {
          std::lock_guard<std::mutex> g(textLock);
          text = in.ErrorText();
        }
        handler == THandler::Stop ? in.StopDevice() : in.CloseDevice();
      };
      in.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) { ++delivered; };
      drv.SetNoise(3, 0.7);
      drv.SetRealTime(true);
      {
        TWatchdog watchdog(std::string("wave input, ") + c.Name);
        in.StartDevice();
        ASSERT_TRUE(WaitFor([&] { return delivered.load() >= 3; }));
        drv.FailCall(c.Call, MMSYSERR_ERROR, 1);
        if (!c.InHandler) {
          EXPECT_THROW(in.StopDevice(), EMMWaveInError);
        }
        EXPECT_TRUE(WaitFor([&] { return in.State() == wisClose; }));
      }
      drv.SetRealTime(false);
      MainThread::ProcessMessages();
      EXPECT_EQ(in.State(), wisClose);
      EXPECT_FALSE(drv.IsOpen());
      EXPECT_GE(errors, 1);
      std::lock_guard<std::mutex> g(textLock);
      EXPECT_EQ(text.rfind(c.Expected, 0), 0u) << text;
    }
  }
}

TEST(WaveOutOnErrorThreaded, AHandlerThatStopsOrClosesTheDeviceEndsItClosed) {
  struct {
    const char* Name;
    std::function<void(TMMWaveOut&)> Op; // its driver's Pause fails once
  } cases[] = {
      {"PauseDevice", [](TMMWaveOut& O) { O.PauseDevice(); }},
      {"Flush", [](TMMWaveOut& O) { O.Flush(); }},
  };
  for (const auto& c : cases) {
    for (THandler handler : {THandler::Stop, THandler::Close}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + Name(handler));
      TTestWaveOut drv;
      TMMWaveOut out(drv.Table());
      brimla::test::waveout::SetUpThreaded(out);
      brimla::test::waveout::TSource src;
      src.Data = Pattern(2000 * 1024, 47); // far more than the test plays
      src.Attach(out);
      std::atomic<int> errors{0}, played{0};
      std::string text;
      out.OnError = [&](TMMDSPComponent*) {
        if (++errors > 1) {
          return;
        }
        text = out.ErrorText();
        handler == THandler::Stop ? out.StopDevice() : out.CloseDevice();
      };
      out.OnBufferReady = [&](TMMDSPComponent*, ChainHeader*) { ++played; };
      drv.SetRealTime(true);
      {
        TWatchdog watchdog(std::string("wave output, ") + c.Name);
        out.StartDevice();
        ASSERT_TRUE(WaitFor([&] { return played.load() >= 3; }));
        drv.FailCall("Pause", MMSYSERR_ERROR, 1);
        EXPECT_THROW(c.Op(out), EMMWaveOutError);
        EXPECT_TRUE(WaitFor([&] { return out.State() == wosClose; }));
      }
      drv.SetRealTime(false);
      MainThread::ProcessMessages();
      EXPECT_EQ(out.State(), wosClose);
      EXPECT_FALSE(drv.IsOpen());
      EXPECT_GE(errors, 1);
      EXPECT_EQ(text.rfind("WaveOutPause:", 0), 0u) << text;
    }
  }
}

} // namespace
