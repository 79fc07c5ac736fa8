// The conversion pump: a source of known length pumped into a sink.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "encoders/MMTrigg.h"
#include "platform/MainThread.h"

using namespace brimla::audio;
using namespace brimla::encoders;
using brimla::platform::MainThread;
using namespace std::chrono_literals;

namespace {

// Produces Total bytes of a counting pattern, announcing more while any is left.
class TSource : public TMMDSPComponent {
public:
  // The format is set here because the pump takes it from its input and refuses to open without
  // one.
  explicit TSource(int64_t Total) : FTotal(Total) {
    WAVEFORMATEX f{};
    MakePCMFormat(f, 16, 2, 44100);
    SetWaveFormat(&f);
  }
  TMMLinkInfo LinkInfo() const override { return {false, true}; }
  // Clears More together with the last bytes, not in an extra empty load. With 11620 bytes and
  // buffers of 2304, five loads are full and the sixth brings 100 bytes with More false.
  void BufferLoad(ChainHeader* H, bool& More) override {
    int64_t n = std::min<int64_t>(H->dwBufferLength, FTotal - FDone);
    for (int64_t i = 0; i < n; ++i) {
      H->lpData[i] = static_cast<char>((FDone + i) & 0x7F);
    }
    FDone += n;
    H->dwBytesRecorded = static_cast<uint32_t>(n);
    More = FDone < FTotal;
    // Runs on whichever thread is loading, after the buffer is filled, so a test can block that
    // thread or throw from inside a step.
    if (Gate) {
      Gate();
    }
  }
  std::function<void()> Gate;

private:
  int64_t FTotal;
  // Not rewound anywhere, so one source serves one run.
  int64_t FDone = 0;
};

class TSink : public TMMDSPComponent {
public:
  void BufferReady(ChainHeader* H) override {
    for (uint32_t i = 0; i < H->dwBytesRecorded; ++i) {
      // The pattern repeats every 128 bytes and 2304 is 18 times that. A dropped whole buffer
      // would still match here, so the tests compare the byte count as well.
      if (H->lpData[i] != static_cast<char>((Received + i) & 0x7F)) {
        ++Mismatches;
      }
    }
    Received += H->dwBytesRecorded;
    ++Buffers;
  }
  void Stop() override {
    // Only the stop that ends a run is recorded. Asked before the base call, so that a later Stop
    // on an idle sink does not overwrite the count.
    if (Started()) {
      StoppedAt = Received.load();
    }
    TMMDSPComponent::Stop();
  }
  // Atomic, because the worker adds to it while the main thread may read it.
  std::atomic<int64_t> Received{0};
  std::atomic<int> Buffers{0};
  std::atomic<int> Mismatches{0};
  int64_t StoppedAt = -1;
};

struct TPumpRig {
  TSource Source;
  TMMTrigger Pump;
  TSink Sink;
  std::vector<std::string> Events;
  // The callbacks capture this, so the rig has to stay where it was built for as long as the pump
  // can call them.
  explicit TPumpRig(int64_t Total, int32_t BufferSize = 2304) : Source(Total) {
    Pump.SetInput(&Source);
    Pump.SetOutput(&Sink);
    Pump.SetBufferSize(BufferSize);
    Pump.OnStart = [this](TMMDSPComponent*) { Events.push_back("start"); };
    Pump.OnStop = [this](TMMDSPComponent*) {
      Events.push_back("stop");
      // Closing from inside the stop callback must work, and OnClose must still come after OnStop.
      Pump.Close(); // as the shell does
    };
    Pump.OnClose = [this](TMMDSPComponent*) { Events.push_back("close"); };
  }
  bool WaitClosed() {
    return MainThread::WaitUntil([&] { return !Pump.IsOpened(); }, 10s);
  }
};

} // namespace

TEST(TriggerThreaded, PumpsEverySourceByteAndStopsItself) {
  // Whole buffers, a short last buffer, a single byte, and exactly one buffer. In the last two the
  // very first load already reports that nothing is left.
  for (int64_t total : {int64_t{2304} * 5, int64_t{2304} * 5 + 100, int64_t{1}, int64_t{2304}}) {
    SCOPED_TRACE(total);
    TPumpRig rig(total);
    rig.Pump.Start();
    ASSERT_TRUE(rig.WaitClosed());
    EXPECT_EQ(rig.Sink.Received, total);
    EXPECT_EQ(rig.Sink.Mismatches, 0);
    EXPECT_EQ(rig.Sink.StoppedAt, total); // the stop walk comes after the last push
    EXPECT_EQ(rig.Events, (std::vector<std::string>{"start", "stop", "close"}));
    EXPECT_EQ(rig.Pump.Position(), total);
  }
}

TEST(TriggerThreaded, EmptySourceCannotStart) {
  TPumpRig rig(0);
  int errors = 0;
  rig.Pump.OnError = [&](TMMDSPComponent*) { ++errors; };
  try {
    rig.Pump.Start();
    FAIL() << "no exception";
  } catch (const EMMTriggerError& e) {
    EXPECT_STREQ(e.what(), "TriggerStart:\n\rUnable to start device");
  }
  // OnError has to fire as well as the exception; how often is left open.
  EXPECT_GE(errors, 1);
  EXPECT_FALSE(rig.Pump.IsOpened());
}

TEST(TriggerThreaded, OpenWithoutFormatFails) {
  TMMTrigger pump;
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the text and throws again, so that EXPECT_THROW still sees
          // the type.
          pump.Open();
        } catch (const EMMTriggerError& e) {
          EXPECT_STREQ(e.what(), "TriggerOpen:\n\rInvalid wave format");
          throw;
        }
      },
      EMMTriggerError);
  EXPECT_FALSE(pump.IsOpened());
}

TEST(TriggerThreaded, StopAndCloseDuringAStepWaitForIt) {
  // Long enough that the source does not run dry, so a short byte count at the end proves that the
  // close cut the run off.
  TPumpRig rig(int64_t{2304} * 1000);
  std::atomic<bool> inStep{false}, release{false};
  std::atomic<int> loads{0};
  rig.Source.Gate = [&] {
    if (++loads == 3) { // the worker's second load: hold it there
      inStep = true;
      while (!release) {
        std::this_thread::sleep_for(1ms);
      }
    }
  };
  rig.Pump.Start();
  ASSERT_TRUE(MainThread::WaitUntil([&] { return inStep.load(); }, 10s));
  // Replaces the rig's handler, which closes the pump by itself; the close seen below can then
  // come only from the deferred Close. The worker is held in Gate while the handler is exchanged.
  rig.Pump.OnStop = [&](TMMDSPComponent*) { rig.Events.push_back("stop"); };
  rig.Pump.Close(); // busy: deferred until the step ends
  EXPECT_TRUE(rig.Pump.IsOpened());
  EXPECT_EQ(rig.Events, (std::vector<std::string>{"start"}));
  // Must come before the wait, since the deferred close needs the step to end.
  release = true;
  ASSERT_TRUE(rig.WaitClosed());
  EXPECT_EQ(rig.Events, (std::vector<std::string>{"start", "stop", "close"}));
  EXPECT_LT(rig.Sink.Received, int64_t{2304} * 1000);
  EXPECT_EQ(rig.Sink.Mismatches, 0);
}

static void Spin(int Rounds) {
  for (int k = 0; k < Rounds; ++k) {
    asm volatile("" ::: "memory"); // a delay the compiler keeps
  }
}

TEST(TriggerThreaded, AStopAtAnyMomentIsNeverLost) {
  // The main thread stops the pump as a step ends on the worker, give or
  // take a few hundred spins on either side; every stop must end the run.
  std::mt19937 rng(20261216);
  // The fixed seed repeats the same spin counts in every run, though the timing of the threads
  // still varies.
  std::uniform_int_distribution<int> spins(0, 200);
  for (int i = 0; i < 3000; ++i) {
    // 2^40 bytes cannot run out within the time limit, so only Stop can end the run. Buffers of 64
    // bytes, 16 frames, keep the steps short and their ends frequent.
    TPumpRig rig(int64_t{1} << 40, 64);
    std::atomic<int> steps{0};
    const int workerSpins = spins(rng), mainSpins = spins(rng);
    // The last call of a step before it ends.
    rig.Pump.OnBufferFilled = [&](TMMDSPComponent*, ChainHeader*) {
      if (rig.Pump.Position() == 0) {
        return; // the first load, on the main thread in Start
      }
      ++steps;
      Spin(workerSpins);
    };
    rig.Pump.Start();
    auto giveUp = std::chrono::steady_clock::now() + 5s;
    // Spins without sleeping, because a sleep would be far longer than the few hundred spins the
    // test aims at.
    while (steps.load() == 0 && std::chrono::steady_clock::now() < giveUp) {
    }
    Spin(mainSpins);
    rig.Pump.Stop();
    ASSERT_TRUE(MainThread::WaitUntil([&] { return !rig.Pump.IsOpened(); }, 5s))
        << "stop lost in round " << i;
    EXPECT_EQ(rig.Events, (std::vector<std::string>{"start", "stop", "close"}));
    EXPECT_EQ(rig.Sink.Mismatches, 0);
    EXPECT_EQ(rig.Sink.Received, rig.Sink.StoppedAt); // nothing after the stop
  }
}

TEST(TriggerThreaded, PropertyRulesAndIdleOperations) {
  TPumpRig rig(int64_t{2304} * 50);
  rig.Pump.SetBufferSize(10);
  EXPECT_EQ(rig.Pump.GetBufferSize(), 32);
  rig.Pump.SetInterval(-5);
  EXPECT_EQ(rig.Pump.Interval(), 0);
  rig.Pump.SetBufferSize(4097);
  rig.Pump.Restart(); // not paused: nothing
  EXPECT_FALSE(rig.Pump.IsOpened());
  rig.Pump.Open();
  // A frame of 16-bit stereo is 4 bytes, so 4097 is rounded down to 4096. The odd value was
  // accepted while the pump was closed.
  EXPECT_EQ(rig.Pump.GetBufferSize(), 4096); // whole frames while open
  EXPECT_THROW(rig.Pump.SetBufferSize(1000), EMMTriggerError);
  rig.Pump.Pause();
  rig.Pump.Start(); // paused before start: loads, does not pump
  rig.Pump.Start(); // started: nothing
  // Gives a worker that wrongly ignored the pause time to push something.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.Sink.Received, 0);
  rig.Pump.Close();
  EXPECT_FALSE(rig.Pump.IsOpened());
}

TEST(TriggerThreaded, UnhandledStepErrorsCloseThePump) {
  TPumpRig rig(int64_t{2304} * 100);
  int loads = 0;
  rig.Source.Gate = [&] {
    if (++loads == 4) {
      throw std::runtime_error("read failed");
    }
  };
  // The failure reaches the owner on the main thread, before the close.
  std::vector<std::string> shown;
  rig.Pump.OnFailure = [&](const std::string& Text) {
    EXPECT_TRUE(MainThread::IsMainThread());
    EXPECT_TRUE(rig.Pump.IsOpened());
    shown.push_back(Text);
  };
  rig.Pump.Start();
  ASSERT_TRUE(rig.WaitClosed());
  MainThread::ProcessMessages();
  EXPECT_EQ(shown, (std::vector<std::string>{"read failed"}));
  EXPECT_EQ(rig.Events.back(), "close");
}
