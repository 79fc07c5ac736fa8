/*
 * Runs a chain of sound components from a worker thread, with one reusable header and two locks.
 * Open starts the worker and allocates the header. Start loads the first buffer on the caller's
 * thread and signals the worker, whose steps send the loaded buffer on and load the next.
 * FEventLock guards the worker's wake-up flags, while FLock ties FBusy to the stop flags. A stop
 * or close that meets a step in flight is only noted: the step posts StopMessage as it ends, and
 * the handler completes the stop, then the pending close. A step that fails unhandled ends the
 * worker and posts FailedMessage.
 */
#include "encoders/MMTrigg.h"

#include <chrono>
#include <cstring>

#include "platform/MainThread.h"

namespace brimla::encoders {
using namespace audio;
using namespace std::chrono_literals;

namespace {
const char* const kChangeWhileOpen = "Change to property while device was open";
const char* const kNoMemory = "Unable to allocate memory for wave header";
const char* const kCannotStart = "Unable to start device";
const char* const kFillError = "Error filling wave buffer";
const char* const kNoThread = "Could not create thread";
const char* const kBadFormat = "Invalid wave format";
} // namespace

// Sleeps until a pump signal or a terminate request, runs one step per signal and then signals
// itself, so a single SignalPump from Start keeps the steps coming until FStopping is set.
class TMMTriggerThread : public TMMDSPThread {
public:
  TMMTriggerThread(TMMTrigger* Owner) : TMMDSPThread(Owner), FPump(Owner) {}

protected:
  void Execute() override {
    TMMTrigger& p = *FPump;
    p.FThreadFailed = false;
    {
      std::lock_guard<std::mutex> g(p.FEventLock);
      // Answers StartWorker, which clears the flag again so that it can later report the end of
      // the loop to StopWorker.
      p.FThreadDoneEvent = true;
      p.FEventCond.notify_all();
    }
    try {
      for (;;) {
        {
          std::unique_lock<std::mutex> g(p.FEventLock);
          // Suspension holds a pump signal back without consuming it, so the signal still counts
          // once FSuspended is cleared. A terminate request gets through even while suspended.
          p.FEventCond.wait(g,
                            [&] { return p.FTerminateEvent || (p.FPumpEvent && !p.FSuspended); });
          if (p.FTerminateEvent) {
            p.FTerminateEvent = false;
            break;
          }
          p.FPumpEvent = false;
        }
        if (!p.FStopping) {
          p.PumpOneBuffer();
        }
        if (!p.FStopping) {
          // Yield at least a millisecond after every buffer.
          std::unique_lock<std::mutex> g(p.FEventLock);
          // A terminate request cuts this wait short but stays set, so the wait at the top of the
          // loop sees it and ends the thread. An interval of 0 becomes 1 ms; 20 stays 20.
          p.FEventCond.wait_for(g,
                                std::chrono::milliseconds(std::max<int32_t>(p.FInterval.load(), 1)),
                                [&] { return p.FTerminateEvent; });
        }
        if (!p.FStopping) {
          p.SignalPump();
        }
      }
    } catch (const std::exception& e) {
      // Set before the message goes out: this path never raises FThreadDoneEvent, and StopWorker
      // reads the flag to skip waiting for it.
      p.FThreadFailed = true;
      {
        std::lock_guard<std::mutex> g(p.FLock);
        p.FFailText = e.what();
      }
      // The failure is told and the pump closed on the main thread, where
      // its events belong.
      if (p.FWindow) {
        p.FWindow->PostMessage(TMMTrigger::FailedMessage);
      }
      return;
    }
    std::lock_guard<std::mutex> g(p.FEventLock);
    p.FThreadDoneEvent = true;
    p.FEventCond.notify_all();
  }

private:
  TMMTrigger* FPump;
};

TMMTrigger::TMMTrigger(std::string Name) : TMMPumpComponent(std::move(Name)) {}

TMMTrigger::~TMMTrigger() {
  FDestroying = true;
  // Cleared before Close, so that the closing steps below call no state handlers of an owner that
  // may itself be going away.
  OnOpen = OnStart = OnPause = OnRestart = OnStop = OnClose = nullptr;
  Close();
  // Close returns early when the pump is not open or a step is in flight, so the worker is ended
  // here as well. It must be gone before the window and the memory, because a step uses both.
  if (FThread) {
    StopWorker();
    FThread.reset();
  }
  FWindow.reset();
  FAllocator.FreeAll();
}

// OnError runs before the throw. Control never comes back, so callers need no return after it.
[[noreturn]] void TMMTrigger::Error(const std::string& Text) {
  if (OnError) {
    OnError(this);
  }
  throw EMMTriggerError(Text);
}

void TMMTrigger::SetWaveFormat(const WAVEFORMATEX* Format) {
  // Compares pointers, not contents: an equal format at another address still closes the pump.
  if (Format != GetWaveFormat()) {
    Close();
  }
  TMMDSPComponent::SetWaveFormat(Format);
}

int32_t TMMTrigger::GetBufferSize() const {
  return TMMDSPComponent::GetBufferSize();
}

void TMMTrigger::SetBufferSize(int32_t Size) {
  // Setting the current size is accepted even while open; a different one is an error then,
  // because the header block was allocated for the old size.
  if (Size == TMMDSPComponent::GetBufferSize()) {
    return;
  }
  if (FOpenedState) {
    Error(kChangeWhileOpen);
  }
  FAllocator.FreeAll();
  // Sizes below 32 are raised, so 10 is stored as 32.
  TMMDSPComponent::SetBufferSize(std::max<int32_t>(Size, 32));
}

int32_t TMMTrigger::Position() const {
  std::lock_guard<std::mutex> g(FLock);
  return FPosition;
}

void TMMTrigger::SignalPump() {
  std::lock_guard<std::mutex> g(FEventLock);
  FPumpEvent = true;
  FEventCond.notify_all();
}

void TMMTrigger::Failed(const std::string& Text) {
  if (OnFailure) {
    OnFailure(Text);
  }
}

void TMMTrigger::HandleMessage(uint32_t Msg) {
  // Messages have no caller to catch an exception, so one from a posted stop closes the pump and
  // reaches the owner through OnFailure.
  try {
    if (Msg == StopMessage) {
      Stop();
    } else if (Msg == FailedMessage) {
      std::string text;
      {
        std::lock_guard<std::mutex> g(FLock);
        text.swap(FFailText);
      }
      Failed(text);
      Close();
    }
  } catch (const std::exception& e) {
    Close();
    Failed(e.what());
  }
}

void TMMTrigger::StartWorker() {
  FThreadFailed = false;
  {
    std::lock_guard<std::mutex> g(FEventLock);
    FPumpEvent = FTerminateEvent = FThreadDoneEvent = FSuspended = false;
  }
  try {
    FThread = std::make_unique<TMMTriggerThread>(this);
    FThread->Resume();
  } catch (const std::system_error&) {
    FThread.reset();
    Error(std::string("Trigger:\n\r") + kNoThread);
  }
  std::unique_lock<std::mutex> g(FEventLock);
  // The predicate also covers a worker that answered before this wait began. The lock is given up
  // before Error, since OnError may run code that needs it.
  if (!FEventCond.wait_for(g, 5000ms, [&] { return FThreadDoneEvent; })) {
    g.unlock();
    Error(std::string("Trigger:\n\r") + kNoThread);
  }
  FThreadDoneEvent = false;
}

void TMMTrigger::StopWorker() {
  if (!FThread) {
    return;
  }
  if (!FThreadFailed) {
    {
      std::lock_guard<std::mutex> g(FEventLock);
      FSuspended = false;
      FTerminateEvent = true;
      FEventCond.notify_all();
    }
    // Messages keep flowing while we wait: a step may be synchronising with us.
    platform::MainThread::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> g(FEventLock);
          return FThreadDoneEvent;
        },
        5000ms);
  }
  FThread.reset(); // joins the ended thread
}

void TMMTrigger::Open() {
  if (!GetWaveFormat()) {
    Error(std::string("TriggerOpen:\n\r") + kBadFormat);
  }
  try {
    if (FOpenedState) {
      Close();
    }
    // Still open here means that Close was deferred behind a running step; this call then opens
    // nothing.
    if (!FOpenedState && !FClosing) {
      FClosing = false;
      FStopping = false;
      FClosePending = false;
      if (!FWindow) {
        FWindow = std::make_unique<platform::TMessageTarget>(
            [this](uint32_t Msg, uintptr_t, intptr_t) { HandleMessage(Msg); });
      }
      OpenChain(TChainOp::Open);
      StartWorker();
      uint32_t size = static_cast<uint32_t>(GetBufferSize());
      // One block holds the header and the sample data, so a single Release frees both.
      void* block = FAllocator.Acquire(GHND, size + sizeof(ChainHeader));
      if (!block) {
        Error(kNoMemory);
      }
      std::memset(block, 0, size + sizeof(ChainHeader));
      FHeader = static_cast<ChainHeader*>(block);
      FHeader->lpData = HeaderData(FHeader);
      FHeader->dwBufferLength = size;
      FOpenedState = true;
      if (OnOpen) {
        OnOpen(this);
      }
    }
  } catch (...) {
    if (OnError) {
      OnError(this);
    }
    // Close does nothing unless FOpenedState is set, so it is set here to have a half-finished
    // open undone.
    FOpenedState = true;
    Close();
    FOpenedState = false;
    FStartedState = false;
    FPausedState = false;
    throw;
  }
}

int32_t TMMTrigger::Load() {
  bool more = false;
  FMoreData = false;
  BufferLoad(FHeader, more);
  int32_t n = static_cast<int32_t>(FHeader->dwBytesRecorded);
  // A load that brought no bytes ends the input, even if the chain claims there is more.
  FMoreData = more && n > 0;
  return n;
}

void TMMTrigger::BufferLoad(ChainHeader* H, bool& MoreBuffers) {
  // The previous load may have shortened the length, so it is set back to full size first.
  // Afterwards it shrinks to what arrived: with a 4096-byte buffer and 1000 bytes recorded, the
  // output sees 1000.
  H->dwBufferLength = static_cast<uint32_t>(GetBufferSize());
  H->dwBytesRecorded = 0;
  H->Looping = 0;
  TMMDSPComponent::BufferLoad(H, MoreBuffers);
  H->dwBufferLength = H->dwBytesRecorded;
}

// Empty because the pump takes no buffers from others; PumpOneBuffer calls the base class version
// directly to send its own.
void TMMTrigger::BufferReady(ChainHeader*) {}

void TMMTrigger::Start() {
  if (!FOpenedState) {
    Open();
  }
  if (!FOpenedState || FStartedState) {
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FLock);
      FPosition = 0;
      FBusy = 0;
      FStopPending = false;
      FStopping = false;
    }
    OpenChain(TChainOp::Start);
    FMoreData = true;
    FStartedState = true;
    int32_t n = Load();
    if (n > 0 && OnBufferFilled) {
      OnBufferFilled(this, FHeader);
    }
    if (n > 0) {
      if (!FPausedState) {
        SignalPump();
      }
      if (OnStart) {
        OnStart(this);
      }
    } else {
      CloseChain(TChainOp::Stop);
      FStartedState = false;
      Error(std::string("TriggerStart:\n\r") + kCannotStart);
    }
  } catch (...) {
    if (OnError) {
      OnError(this);
    }
    Close();
    FOpenedState = false;
    FStartedState = false;
    FPausedState = false;
    throw;
  }
}

// Sends the buffer loaded earlier, then loads the next. If Start loads A, and the following loads
// give B with more to come and C as the last, step one sends A and loads B, and step two sends B,
// loads C, sends C and posts the stop.
void TMMTrigger::PumpOneBuffer() {
  {
    // Entering and leaving a step and Stop's test of it are one hand-off
    // under FLock: a stop lands either before the step (and none is taken)
    // or during it (and the step's end posts it), never between.
    std::lock_guard<std::mutex> g(FLock);
    if (!FStartedState || FStopping) {
      return;
    }
    ++FBusy;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FLock);
      FPosition += static_cast<int32_t>(FHeader->dwBufferLength);
    }
    TMMDSPComponent::BufferReady(FHeader);
    // A stop requested during the send skips the load; one requested during the load drops the
    // buffer just read.
    if (FMoreData && !FStopPending) {
      if (Load() <= 0) {
        throw EMMTriggerError(kFillError);
      }
      if (!FStopPending) {
        if (OnBufferFilled) {
          OnBufferFilled(this, FHeader);
        }
        if (!FMoreData) {
          // The last buffer goes out in the same step.
          {
            std::lock_guard<std::mutex> g(FLock);
            FPosition += static_cast<int32_t>(FHeader->dwBufferLength);
          }
          TMMDSPComponent::BufferReady(FHeader);
        }
      }
    }
  } catch (...) {
    bool handled = false;
    if (OnError) {
      OnError(this);
    }
    if (OnErrorEx) {
      OnErrorEx(this, handled);
    }
    // An unhandled error gives up the step's FBusy count here, as the normal exit below is
    // skipped. A handled one falls through to that exit.
    if (!handled) {
      std::lock_guard<std::mutex> g(FLock);
      if (--FBusy == 0) {
        FStopping = true;
      }
      throw;
    }
  }
  bool post = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (--FBusy == 0 && (FStopPending || !FMoreData)) {
      // Keeps the worker from signalling itself again while the posted stop is on its way.
      FStopping = true;
      post = true;
    }
  }
  if (post) {
    FWindow->PostMessage(StopMessage);
  }
}

void TMMTrigger::Stop() {
  // After a completed stop both states are clear, so a repeated call does not close the chain or
  // raise OnStop twice.
  if (!FStartedState && !FPausedState) {
    return;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
    if (FBusy > 0) {
      FStopPending = true; // the step in flight posts the stop when it ends
      return;
    }
    FStopPending = false;
  }
  FStartedState = false;
  FPausedState = false;
  CloseChain(TChainOp::Stop);
  if (OnStop) {
    OnStop(this);
  }
  if (FClosePending) {
    Close();
  }
}

void TMMTrigger::Close() {
  // Turns away a nested call, such as Close from an OnStop handler during Close. A deferred close
  // has both flags set and passes.
  if (!FOpenedState || (FClosing && !FClosePending)) {
    return;
  }
  try {
    FClosing = true;
    if (FStartedState || FPausedState) {
      Stop();
    }
    if (FStopPending) {
      FClosePending = true;
      return;
    }
    FClosePending = false;
    FOpenedState = false;
    CloseChain(TChainOp::Close);
    // The worker must end before the block is released, since its steps read and fill FHeader.
    StopWorker();
    void* block = FHeader;
    FAllocator.Release(block);
    FHeader = nullptr;
    FClosing = false;
    if (OnClose) {
      OnClose(this);
    }
  } catch (...) {
    FClosing = false;
  }
}

void TMMTrigger::Pause() {
  if (!FOpenedState) {
    Open();
  }
  if (!FOpenedState || FPausedState) {
    return;
  }
  try {
    if (FStartedState) {
      // Both locks are held here, FLock first; code that needs both must keep this order. A step
      // already running finishes, and the suspension takes hold at the worker's next wait.
      std::lock_guard<std::mutex> g(FLock);
      std::lock_guard<std::mutex> e(FEventLock);
      FSuspended = true;
    }
    FPausedState = true;
    OpenChain(TChainOp::Pause);
    if (OnPause) {
      OnPause(this);
    }
  } catch (...) {
    if (OnError) {
      OnError(this);
    }
    Close();
    throw;
  }
}

void TMMTrigger::Restart() {
  if (!FStartedState || !FPausedState) {
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FEventLock);
      FSuspended = false;
      FEventCond.notify_all();
    }
    FPausedState = false;
    OpenChain(TChainOp::Restart);
    if (OnRestart) {
      OnRestart(this);
    }
  } catch (...) {
    if (OnError) {
      OnError(this);
    }
    Close();
    throw;
  }
}

} // namespace brimla::encoders
