// Start, pause, restart, stop and close from the main thread, over and over,
// against handlers on the worker (cmThread) and the test drivers' real-time
// clocks. Every frame carries its own number, so a buffer lost within a
// recording or playback, delivered twice or out of order shows; so does a
// buffer delivered after its stop or a state left between two phases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "WaveOutTestUtil.h"
#include "audio/MMWavIn.h"
#include "audio/MMWavOut.h"
#include "platform/MainThread.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"

using namespace brimla::audio;
using namespace brimla::platform;

namespace {

constexpr int kCycles = 24;
constexpr uint32_t kFrames = 4 * 1024 * 1024; // far more than the test uses

// 16-bit stereo frames whose four bytes are the frame's number.
std::string NumberedFrames(uint32_t Count) {
  std::string s(static_cast<size_t>(Count) * 4, '\0');
  for (uint32_t i = 0; i < Count; ++i) {
    std::memcpy(&s[static_cast<size_t>(i) * 4], &i, 4);
  }
  return s;
}

std::vector<uint32_t> Numbers(const std::string& Bytes) {
  std::vector<uint32_t> n(Bytes.size() / 4);
  if (!n.empty()) {
    std::memcpy(n.data(), Bytes.data(), n.size() * 4);
  }
  return n;
}

bool WaitFor(const std::function<bool()>& Done) {
  return MainThread::WaitUntil(Done, std::chrono::seconds(20));
}

// What the handlers delivered, one segment a recording or playback; a frame
// delivered while no segment is open is counted as a stray.
class TSegments {
public:
  void Open() {
    std::lock_guard<std::mutex> g(FLock);
    FParts.emplace_back();
    FOpen = true;
  }
  void Shut() {
    std::lock_guard<std::mutex> g(FLock);
    FOpen = false;
  }
  void Add(const char* Data, uint32_t Bytes) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FOpen) {
      ++FStrays;
      return;
    }
    FParts.back().append(Data, Bytes);
  }
  size_t LastSize() {
    std::lock_guard<std::mutex> g(FLock);
    return FParts.empty() ? 0 : FParts.back().size();
  }
  std::vector<std::string> Parts() {
    std::lock_guard<std::mutex> g(FLock);
    return FParts;
  }
  int Strays() {
    std::lock_guard<std::mutex> g(FLock);
    return FStrays;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FParts;
  bool FOpen = false;
  int FStrays = 0;
};

// Within a part every frame follows the one before; across the parts of one
// open device the numbers only grow.
void ExpectNumbered(const std::vector<std::string>& Parts, const std::vector<int>& Session) {
  int64_t last = -1;
  for (size_t p = 0; p < Parts.size(); ++p) {
    SCOPED_TRACE("part " + std::to_string(p));
    if (p > 0 && Session[p] != Session[p - 1]) {
      last = -1; // reopened: the signal starts again
    }
    EXPECT_EQ(Parts[p].size() % 4, 0u);
    std::vector<uint32_t> n = Numbers(Parts[p]);
    ASSERT_FALSE(n.empty());
    EXPECT_GT(static_cast<int64_t>(n[0]), last) << "delivered twice or out of order";
    for (size_t i = 1; i < n.size(); ++i) {
      if (n[i] != n[i - 1] + 1) {
        ADD_FAILURE() << "frame " << n[i - 1] << " followed by " << n[i] << " at " << i << " of "
                      << n.size();
        break;
      }
    }
    last = n.back();
  }
}

// The cycles both devices go through, with their handlers feeding Got. The
// state bytes of input and output have the same values (Close, Open,
// Record/Play, Pause). Before and After run around each cycle.
template <class TDevice, class TDriver>
void RunCycles(TDevice& D, TDriver& Drv, TSegments& Got, const std::function<void(bool)>& Before,
               const std::function<void()>& After) {
  constexpr uint8_t kClose = 1, kOpen = 2, kRun = 4, kPause = 8;
  std::atomic<int> stops{0}, errors{0};
  D.OnStop = [&](TMMDSPComponent*) { ++stops; };
  D.OnError = [&](TMMDSPComponent*) { ++errors; };
  D.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    Got.Add(H->lpData, H->dwBytesRecorded);
  };
  // The handlers reach locals of this function: unhooked however it returns.
  struct TUnhook {
    TDevice& D;
    ~TUnhook() {
      D.OnStop = nullptr;
      D.OnError = nullptr;
      D.OnBufferReady = nullptr;
    }
  } unhook{D};
  Drv.SetRealTime(true);
  for (int c = 0; c < kCycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    Before(D.State() == kClose);
    Got.Open();
    D.StartDevice();
    ASSERT_EQ(D.State(), kOpen | kRun);
    ASSERT_TRUE(WaitFor([&] { return Got.LastSize() >= 4 * 1024; }));
    D.PauseDevice();
    EXPECT_EQ(D.State(), kOpen | kRun | kPause);
    MainThread::ProcessMessages();
    D.RestartDevice();
    EXPECT_EQ(D.State(), kOpen | kRun);
    size_t before = Got.LastSize();
    ASSERT_TRUE(WaitFor([&] { return Got.LastSize() >= before + 2 * 1024; }));
    D.StopDevice();
    // A stop that met a running handler completes from the main thread.
    ASSERT_TRUE(WaitFor([&] { return D.State() == kOpen; }));
    Got.Shut();
    After();
    EXPECT_EQ(stops, c + 1);
    if (c % 3 == 2) {
      D.CloseDevice();
      EXPECT_EQ(D.State(), kClose);
      EXPECT_FALSE(Drv.IsOpen());
    }
  }
  D.CloseDevice();
  Drv.SetRealTime(false);
  MainThread::ProcessMessages();
  EXPECT_EQ(D.State(), kClose);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(Got.Strays(), 0);
}

TEST(WaveDeviceThreaded, InputSurvivesControlFromMainAgainstWorkerHandlers) {
  TTestWaveIn drv;
  TMMWaveIn in(drv.Table());
  in.SetMode(TMMMode::mStereo);
  in.SetBitLength(TMMBits::b16Bit);
  in.SetSampleRate(44100);
  in.SetBufferSize(1024);
  in.SetNumBuffers(4);
  in.SetCallBackMode(TMMCBMode::cmThread);
  drv.SetSamples(NumberedFrames(kFrames), false);
  TSegments got;
  std::vector<int> session;
  int opened = 0;
  RunCycles(
      in, drv, got,
      [&](bool Closed) {
        opened += Closed ? 1 : 0; // an open starts the signal again
        session.push_back(opened);
      },
      [] {});
  ExpectNumbered(got.Parts(), session);
}

TEST(WaveDeviceThreaded, OutputSurvivesControlFromMainAgainstWorkerHandlers) {
  using brimla::test::wave::Pcm;
  using brimla::test::waveout::TSource;
  TTestWaveOut drv;
  TMMWaveOut out(drv.Table());
  WAVEFORMATEX f = Pcm(16, 2, 44100);
  out.SetWaveFormat(&f);
  out.SetBufferSize(1024);
  out.SetNumBuffers(4);
  out.SetCallBackMode(TMMCBMode::cmThread);
  TSource src;
  src.Data = NumberedFrames(kFrames);
  src.Attach(out);
  TSegments got;
  std::vector<int> session;
  std::vector<std::string> played;
  RunCycles(
      out, drv, got,
      [&](bool) {
        session.push_back(0); // the source goes on across opens
        drv.ClearPlayed();
      },
      [&] { played.push_back(drv.Played()); });
  // What the device played and what was pushed on after it: each in order.
  {
    SCOPED_TRACE("played");
    ExpectNumbered(played, session);
  }
  {
    SCOPED_TRACE("pushed on");
    ExpectNumbered(got.Parts(), session);
  }
  // Nothing is pushed on that was not played.
  std::vector<std::string> parts = got.Parts();
  ASSERT_EQ(parts.size(), played.size());
  for (size_t p = 0; p < parts.size(); ++p) {
    EXPECT_EQ(played[p].compare(0, parts[p].size(), parts[p]), 0) << "part " << p;
  }
}

} // namespace
