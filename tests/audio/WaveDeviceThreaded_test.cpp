// Start, pause, restart, stop and close from the main thread, over and over,
// against handlers on the worker (cmThread) and the test drivers' real-time
// clocks. Every frame carries its own number, so a buffer lost within a
// recording or playback, delivered twice or out of order shows; so does a
// buffer delivered after its stop or a state left between two phases.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

TEST(WaveDeviceThreaded, InputSurvivesControlFromMainAgainstWorkerHandlers) {
  TTestWaveIn drv;
  TMMWaveIn in(drv.Table());
  in.SetMode(TMMMode::mStereo);
  in.SetBitLength(TMMBits::b16Bit);
  in.SetSampleRate(44100);
  in.SetBufferSize(1024);
  in.SetNumBuffers(4);
  in.SetCallBackMode(TMMCBMode::cmThread);
  std::atomic<int> stops{0}, errors{0};
  in.OnStop = [&](TMMDSPComponent*) { ++stops; };
  in.OnError = [&](TMMDSPComponent*) { ++errors; };
  TSegments got;
  in.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    got.Add(H->lpData, H->dwBytesRecorded);
  };
  drv.SetSamples(NumberedFrames(kFrames), false);
  drv.SetRealTime(true);

  std::vector<int> session;
  int opened = 0;
  for (int c = 0; c < kCycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    if (in.State() == wisClose) {
      ++opened;
    }
    session.push_back(opened);
    got.Open();
    in.StartDevice();
    ASSERT_EQ(in.State(), wisOpen | wisRecord);
    ASSERT_TRUE(WaitFor([&] { return got.LastSize() >= 4 * 1024; }));
    in.PauseDevice();
    EXPECT_EQ(in.State(), wisOpen | wisRecord | wisPause);
    MainThread::ProcessMessages();
    in.RestartDevice();
    EXPECT_EQ(in.State(), wisOpen | wisRecord);
    size_t before = got.LastSize();
    ASSERT_TRUE(WaitFor([&] { return got.LastSize() >= before + 2 * 1024; }));
    in.StopDevice();
    // A stop that met a running handler completes from the main thread.
    ASSERT_TRUE(WaitFor([&] { return in.State() == wisOpen; }));
    got.Shut();
    EXPECT_EQ(stops, c + 1);
    if (c % 3 == 2) {
      in.CloseDevice();
      EXPECT_EQ(in.State(), wisClose);
      EXPECT_FALSE(drv.IsOpen());
    }
  }
  in.CloseDevice();
  drv.SetRealTime(false);
  MainThread::ProcessMessages();
  EXPECT_EQ(in.State(), wisClose);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(got.Strays(), 0);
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
  std::atomic<int> stops{0}, errors{0};
  out.OnStop = [&](TMMDSPComponent*) { ++stops; };
  out.OnError = [&](TMMDSPComponent*) { ++errors; };
  TSegments got;
  out.OnBufferReady = [&](TMMDSPComponent*, ChainHeader* H) {
    got.Add(H->lpData, H->dwBytesRecorded);
  };
  drv.SetRealTime(true);

  std::vector<int> session;
  std::vector<std::string> played;
  for (int c = 0; c < kCycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    session.push_back(0); // the source goes on across opens
    drv.ClearPlayed();
    got.Open();
    out.StartDevice();
    ASSERT_EQ(out.State(), wosOpen | wosPlay);
    ASSERT_TRUE(WaitFor([&] { return got.LastSize() >= 4 * 1024; }));
    out.PauseDevice();
    EXPECT_EQ(out.State(), wosOpen | wosPlay | wosPause);
    MainThread::ProcessMessages();
    out.RestartDevice();
    EXPECT_EQ(out.State(), wosOpen | wosPlay);
    size_t before = got.LastSize();
    ASSERT_TRUE(WaitFor([&] { return got.LastSize() >= before + 2 * 1024; }));
    out.StopDevice();
    ASSERT_TRUE(WaitFor([&] { return out.State() == wosOpen; }));
    got.Shut();
    played.push_back(drv.Played());
    EXPECT_EQ(stops, c + 1);
    if (c % 3 == 2) {
      out.CloseDevice();
      EXPECT_EQ(out.State(), wosClose);
      EXPECT_FALSE(drv.IsOpen());
    }
  }
  out.CloseDevice();
  drv.SetRealTime(false);
  MainThread::ProcessMessages();
  EXPECT_EQ(out.State(), wosClose);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(got.Strays(), 0);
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
  for (size_t p = 0; p < parts.size(); ++p) {
    EXPECT_EQ(played[p].compare(0, parts[p].size(), parts[p]), 0) << "part " << p;
  }
}

} // namespace
