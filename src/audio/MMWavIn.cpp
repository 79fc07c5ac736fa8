#include "audio/MMWavIn.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "platform/MainThread.h"

namespace brimla::audio {

using namespace platform;

namespace {

const char* const kNoDevice = "No wave audio recording device found";
const char* const kBuffersHeld = "WaveInReset:\n\rThe device did not return its buffers";
constexpr int kWaitRounds =
    static_cast<int>(TMMCustomWaveIn::kDriverWait / std::chrono::milliseconds(10));
constexpr int kUnpreparePolls = 65000;

} // namespace

// --- Construction ----------------------------------------------------------

TMMCustomWaveIn::TMMCustomWaveIn(std::string Name)
    : TMMWaveInDevice(std::move(Name), "TMMWaveIn", "WaveIn", kNoDevice) {
  WAVEFORMATEX f;
  MakePCMFormat(f, 8, 1, FSampleRate);
  TMMDSPComponent::SetWaveFormat(&f);
  FByteLimit = CalcByteLimit();
}

TMMCustomWaveIn::~TMMCustomWaveIn() {
  FDestroying = true;
  if (FState.Has(ds::Open) && FThread && MainThread::IsMainThread()) {
    // A handler still running on the worker delivers before the chain behind
    // is stopped and closed, however long it takes: the stop and the close
    // deferred to it complete from the message it posts at its end.
    CloseDevice();
    while (FState.Has(ds::Open) &&
           !WaitFor([this] { return !FState.Has(ds::Open); }, kWaitRounds, true)) {
    }
  } else if (FState.Has(ds::Open)) {
    // No posted stop can complete here (a handler runs on this thread, or
    // no message loop runs): a stop deferred to a handler is given up.
    FState.Clear(ds::StopRequested | ds::Closing);
    FRunningHandlers = 0;
    CloseDevice();
  }
  Dispose();
}

TMMWaveIn::TMMWaveIn(std::string Name) : TMMCustomWaveIn(std::move(Name)) {
  InitDriver();
  DriverReady();
}

TMMWaveIn::TMMWaveIn(TWaveInDriver Driver, std::string Name)
    : TMMCustomWaveIn(std::move(Name)), FInjected(true) {
  FDriver = std::move(Driver);
  DriverReady();
}

void TMMWaveIn::InitDriver() {
  if (!FInjected) {
    FDriver = AlsaWaveInDriver();
  }
}

// --- Waiting ---------------------------------------------------------------

// With window notifications the main thread's messages flow while it waits.
bool TMMCustomWaveIn::WaitDriver(const std::function<bool()>& Done) {
  return WaitFor(Done, kWaitRounds, FCallBackMode == TMMCBMode::cmWindow);
}

bool TMMCustomWaveIn::WaitState(uint8_t Bit, bool Set) {
  return WaitDriver([&] { return FState.Has(Bit) == Set; });
}

// --- Device operations -----------------------------------------------------

void TMMCustomWaveIn::OpenDevice() {
  CheckOpenable("Invalid wave format");
  if (FState.Has(ds::Open)) {
    CloseDevice();
  }
  if (FState.Has(ds::Open | ds::Closing)) {
    return;
  }
  CloseOnFailure(
      [this] {
        FState.Clear(ds::Stopping | ds::Closing | ds::Resetting | ds::StopPosted);
        CheckFormatTaken(CanRecordFormat(FDeviceID, GetWaveFormat()), "WaveInOpen:",
                         "WaveInOpen:\n\rThe actual device can't record this format");
        OpenDriver();
      },
      [this] { FState.SetPublic(wisOpen); }, true);
}

void TMMCustomWaveIn::OpenDriver() {
  EnsureWindow();
  FHandle = nullptr;
  FState.Clear(ds::ClosePending);
  if (FCallBackMode == TMMCBMode::cmThread) {
    StartThread(
        [this](uintptr_t Device, ChainHeader* H) {
          OwnWork([&] { DataHandler(reinterpret_cast<HWAVEIN>(Device), H); });
        },
        [this](const std::string& Text) {
          std::cerr << "TMMWaveIn: " << Text << '\n';
          // The device is closed on the main thread; the window drops it if
          // the component is gone by then.
          if (FWindow) {
            FWindow->PostMessage(MM_WIM_THREAD);
          }
        },
        true);
  }
  HWAVEIN h = nullptr;
  Check("WaveInOpen:", FDriver.Open(&h, FDeviceID, GetWaveFormat(), WaveInCallback,
                                    reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION));
  FHandle = h;
  SetDeliveryBatch(FBatchMs);
  // The chain sees a closed device while it opens; a notification that
  // arrives meanwhile wins over the saved state.
  uint8_t saved = FState.SetPublic(wisClose);
  Open();
  FState.ReplacePublic(wisClose, saved);
  if (!WaitState(wisOpen, true)) {
    Error("WaveInOpen:\n\rUnable to open device");
  }
  const uint32_t size = static_cast<uint32_t>(GetBufferSize());
  FHeaders.assign(static_cast<size_t>(FNumBuffers), nullptr);
  for (auto& slot : FHeaders) {
    ChainHeader* hdr = NewHeader(size);
    hdr->dwBufferLength = size;
    // Done means "not held by the driver": closing waits only for the others.
    hdr->dwFlags = WHDR_DONE;
    slot = hdr;
    Check("WaveInPrepareHeader:", FDriver.PrepareHeader(h, hdr));
    hdr->dwFlags |= WHDR_DONE;
  }
  if (OnOpen) {
    OnOpen(this);
  }
}

MMRESULT TMMCustomWaveIn::QueueBuffer(ChainHeader* H) {
  H->dwFlags &= ~WHDR_DONE;
  H->dwFlags |= WHDR_PREPARED;
  ++FQueued;
  MMRESULT r = FDriver.AddBuffer(FHandle.load(), H);
  if (r != MMSYSERR_NOERROR) {
    --FQueued;
    H->dwFlags |= WHDR_DONE; // the driver did not take it
  }
  return r;
}

void TMMCustomWaveIn::StartDevice() {
  if (!FState.Has(ds::Open)) {
    OpenDevice();
  }
  if (!FState.Has(ds::Open) || FState.Has(ds::Run)) {
    return;
  }
  CloseOnFailure(
      [this] {
        StartBuffers();
        Start();
      },
      [this] { FState.Set(ds::Run); }, true);
}

void TMMCustomWaveIn::StartBuffers() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FBytesDelivered = 0;
    FNextBuffer = 0;
    FRunningHandlers = 0;
    FState.Clear(ds::StopRequested | ds::Stopping | ds::Resetting | ds::StopPosted | ds::Closing |
                 ds::ClosePending);
    FQueued = 0;
    ResetPosition();
    FByteLimit = CalcByteLimit();
    ++FRecording;
  }
  for (ChainHeader* h : FHeaders) {
    Check("WaveInAddBuffer:", QueueBuffer(h));
  }
}

void TMMCustomWaveIn::PauseDevice() {
  if (!FState.Has(ds::Open)) {
    OpenDevice();
  }
  if (!FState.Has(ds::Open) || FState.Has(ds::Pause)) {
    return;
  }
  CloseOnFailure([this] {
    if (FState.Has(ds::Run)) {
      Check("WaveInPause:", FDriver.Stop(FHandle.load()));
    }
    Pause();
  });
}

void TMMCustomWaveIn::RestartDevice() {
  uint8_t s = FState.Public();
  if (!(s & wisRecord) || !(s & wisPause)) {
    return;
  }
  CloseOnFailure([this] {
    Check("WaveInRestart:", FDriver.Start(FHandle.load()));
    Restart();
  });
}

void TMMCustomWaveIn::StopDevice() {
  if (!(FState.Has(ds::Run | ds::Pause))) {
    return;
  }
  CloseOnFailure([this] {
    TDriverFailure failed;
    {
      std::lock_guard<std::mutex> g(FLock);
      FState.Set(ds::Stopping);
      if (failed.Ok("WaveInStop:", FDriver.Stop(FHandle.load()))) {
        FWrapCount = 0;
        FWrapBase = 0;
        FState.Set(ds::Resetting);
        failed.Ok("WaveInReset:", FDriver.Reset(FHandle.load()));
      }
    }
    Raise(failed);
    // Buffers the driver has not given back by the end of the wait stay its
    // own: the recording stops, then the failure is reported and the device
    // closed (a close under way goes on), so that none is queued again.
    bool returned =
        FRunningHandlers.load() > 0 || WaitDriver([this] { return FQueued.load() <= 0; });
    Stop();
    if (!returned && !FState.Has(ds::Closing)) {
      Error(kBuffersHeld);
    }
  });
}

void TMMCustomWaveIn::CloseDevice() {
  if (!FState.Has(ds::Open) || (FState.Has(ds::Closing) && !FState.Has(ds::ClosePending))) {
    return;
  }
  std::string failure; // the first driver failure; reported after the close
  try {
    FState.Set(ds::Closing);
    if (FState.Has(ds::Run | ds::Pause)) {
      StopDevice();
    }
    if (FState.Has(ds::StopRequested)) {
      FState.Set(ds::ClosePending); // runs when the deferred stop completes
      return;
    }
    FState.Clear(ds::ClosePending);
    HWAVEIN h = FHandle.load();
    bool closed = true;
    if (h) {
      FDriver.Stop(h);
      FDriver.Reset(h);
      for (ChainHeader* hdr : FHeaders) {
        if (!hdr) {
          continue;
        }
        for (int i = 0; i < kUnpreparePolls && !(hdr->dwFlags & WHDR_DONE); ++i) {
          std::this_thread::yield();
        }
        if (!(hdr->dwFlags & WHDR_DONE)) {
          // Still the driver's: left alone until the driver is closed.
          if (failure.empty()) {
            failure = kBuffersHeld;
          }
          continue;
        }
        MMRESULT r = FDriver.UnprepareHeader(h, hdr);
        if (r != MMSYSERR_NOERROR && failure.empty()) {
          failure = DriverText("WaveInUnprepareHeader:", r);
        }
      }
      if (FDriver.GetOverruns) {
        FLastOverruns = FDriver.GetOverruns(h);
      }
      MMRESULT r = FDriver.Close(h);
      if (r != MMSYSERR_NOERROR) {
        if (failure.empty()) {
          failure = DriverText("WaveInClose:", r);
        }
        closed = false;
      } else {
        closed = WaitState(wisClose, true);
      }
      FWrapCount = 0;
      FWrapBase = 0;
    } else {
      FState.SetPublic(wisClose);
    }
    // The chain is closed even when the driver failed: the file behind the
    // device must be finalised whatever the device does.
    Close();
    if (!closed && failure.empty()) {
      failure = "WaveInClose:\n\rUnable to close device";
    }
    if (!failure.empty()) {
      Error(failure);
    }
  } catch (...) {
    FireErrorUnlessReported();
    FState.Clear(ds::Closing);
  }
}

// --- Chain operations ------------------------------------------------------

void TMMCustomWaveIn::Open() {
  Walk(TWalk::Open);
}

void TMMCustomWaveIn::Close() {
  Walk(TWalk::Close);
  StopThread();
  FHandle = nullptr;
  {
    // The driver is closed: what it returned and nobody took is stale.
    std::lock_guard<std::mutex> g(FDataLock);
    FDataQueue.clear();
  }
  // Without a handle the device is closed, whether or not the driver said so.
  FState.SetPublic(wisClose);
  ReleaseBuffers();
  FState.Clear(ds::Closing);
  if (!FDestroying && OnClose) {
    OnClose(this);
  }
}

void TMMCustomWaveIn::Start() {
  FState.Set(ds::Run);
  // The chain is started before the driver: with a worker thread the first
  // buffer can arrive at once, and a file not yet started would drop it.
  Walk(TWalk::Start);
  if (!FState.Has(ds::Pause)) {
    Check("WaveInStart:", FDriver.Start(FHandle.load()));
  }
  if (OnStart) {
    OnStart(this);
  }
}

void TMMCustomWaveIn::Pause() {
  FState.Set(ds::Pause);
  Walk(TWalk::Pause);
  if (OnPause) {
    OnPause(this);
  }
}

void TMMCustomWaveIn::Restart() {
  FState.Clear(ds::Pause);
  Walk(TWalk::Restart);
  if (OnRestart) {
    OnRestart(this);
  }
}

void TMMCustomWaveIn::Stop() {
  if (!(FState.Has(ds::Run | ds::Pause))) {
    Walk(TWalk::Stop);
    return;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FRunningHandlers.load() > 0) {
      // The last handler to finish posts the stop, unless one is posted
      // already; a posted stop that meets a handler still running comes back here.
      FState.Set(ds::StopRequested);
      return;
    }
    FState.Clear(ds::Run | ds::Pause);
    FNextBuffer = 0;
    FQueued = 0;
    FState.Clear(ds::StopRequested);
  }
  Walk(TWalk::Stop);
  if (!FDestroying && OnStop) {
    OnStop(this);
  }
  if (FState.Has(ds::ClosePending)) {
    CloseDevice();
  }
}

void TMMCustomWaveIn::BufferReady(ChainHeader* lpWaveHdr) {
  bool limitReached = false;
  FBytesDelivered += lpWaveHdr->dwBytesRecorded;
  if (FMaxRecordTime > 0 && FBytesDelivered >= FByteLimit) {
    lpWaveHdr->dwBytesRecorded -= static_cast<uint32_t>(FBytesDelivered - FByteLimit);
    FBytesDelivered = FByteLimit;
    limitReached = true;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FNextBuffer = FNumBuffers > 0 ? (FNextBuffer + 1) % FNumBuffers : 0;
  }
  TMMDSPComponent::BufferReady(lpWaveHdr);
  // Buffers that come back while a stop is under way are cut to nothing by
  // the limit and need no second stop.
  if (limitReached && !FState.Has(ds::Stopping | ds::StopRequested)) {
    StopDevice();
  }
}

// --- Notifications ---------------------------------------------------------

void TMMCustomWaveIn::WaveInCallback(HWAVEIN Device, UINT Msg, uintptr_t Instance, uintptr_t Param1,
                                     uintptr_t /*Param2*/) {
  auto* self = reinterpret_cast<TMMCustomWaveIn*>(Instance);
  switch (Msg) {
  case WIM_OPEN:
    self->FState.SetPublic(wisOpen);
    break;
  case WIM_CLOSE:
    self->FState.SetPublic(wisClose);
    break;
  case WIM_DATA:
    if (self->FCallBackMode == TMMCBMode::cmThread && self->FThread) {
      self->FThread->Post(reinterpret_cast<uintptr_t>(Device),
                          reinterpret_cast<ChainHeader*>(Param1));
    } else {
      bool post;
      {
        std::lock_guard<std::mutex> g(self->FDataLock);
        self->FDataQueue.emplace_back(Device, reinterpret_cast<ChainHeader*>(Param1));
        post = !self->FDataPosted;
        self->FDataPosted = true;
      }
      if (post) {
        self->FWindow->PostMessage(MM_WIM_DATA);
      }
    }
    break;
  case WIM_ERROR:
    self->FWindow->PostMessage(MM_WIM_FAILED, reinterpret_cast<uintptr_t>(Device),
                               static_cast<intptr_t>(Param1));
    break;
  default:
    break;
  }
}

void TMMCustomWaveIn::WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  try {
    OwnWork([&] { Dispatch(Msg, WParam, LParam); });
  } catch (const std::exception& e) {
    // No caller to raise to: the device is closed and the failure reported.
    CloseDevice();
    std::cerr << "TMMWaveIn: " << e.what() << '\n';
  }
}

void TMMCustomWaveIn::Dispatch(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  switch (Msg) {
  case MM_WIM_OPEN:
    FState.SetPublic(wisOpen);
    break;
  case MM_WIM_CLOSE:
    FState.SetPublic(wisClose);
    break;
  case MM_WIM_DATA:
    DrainData();
    break;
  case MM_WIM_STOP: {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (WParam != static_cast<uintptr_t>(FRecording) || !FState.Has(ds::StopPosted)) {
        break; // for a recording that has ended since
      }
      FState.Clear(ds::StopPosted);
    }
    StopDevice();
    break;
  }
  case MM_WIM_FAILED:
    if (reinterpret_cast<HWAVEIN>(WParam) == FHandle.load() && (FState.Has(ds::Run | ds::Pause))) {
      try {
        Error(DriverText("WaveIn:", static_cast<MMRESULT>(LParam)));
      } catch (const EMMWaveInError&) {
        // reported through OnError; the recording ends below
      }
      StopDevice();
    }
    break;
  case MM_WIM_THREAD:
    CloseDevice();
    break;
  default:
    break;
  }
}

void TMMCustomWaveIn::DrainData() {
  // Only what is queued now: buffers that keep coming (an input faster than
  // the handler) wait for the next message, behind whatever was posted
  // meanwhile, a deferred stop above all.
  size_t due;
  {
    std::lock_guard<std::mutex> g(FDataLock);
    due = FDataQueue.size();
  }
  auto repost = [this] {
    bool more;
    {
      std::lock_guard<std::mutex> g(FDataLock);
      more = !FDataQueue.empty();
      FDataPosted = more;
    }
    if (more && FWindow) {
      FWindow->PostMessage(MM_WIM_DATA);
    }
  };
  for (; due > 0; --due) {
    std::pair<HWAVEIN, ChainHeader*> item;
    {
      std::lock_guard<std::mutex> g(FDataLock);
      if (FDataQueue.empty()) {
        break;
      }
      item = FDataQueue.front();
      FDataQueue.pop_front();
    }
    try {
      DataHandler(item.first, item.second);
    } catch (...) {
      // What is left waits for a message of its own.
      repost();
      throw;
    }
  }
  repost();
}

void TMMCustomWaveIn::AfterHandler() {
  bool post = false;
  uint64_t recording = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (--FRunningHandlers == 0 && FState.Has(ds::StopRequested) && !FState.Has(ds::StopPosted)) {
      FState.Set(ds::StopPosted | ds::Stopping);
      post = true;
      recording = FRecording;
    }
  }
  if (post && FWindow) {
    // Tagged with its recording: one that arrives after a new start is dropped.
    FWindow->PostMessage(MM_WIM_STOP, static_cast<uintptr_t>(recording));
  }
}

void TMMCustomWaveIn::DataHandler(HWAVEIN Device, ChainHeader* H) {
  bool duringStop;
  {
    // Entering is decided under the lock that Stop takes, so a stop never
    // completes while a buffer is being delivered on another thread.
    std::lock_guard<std::mutex> g(FLock);
    if (Device != FHandle.load() || !FState.Has(ds::Run)) {
      return; // a notification from an earlier session, or recording ended
    }
    duringStop = FState.Has(ds::Resetting | ds::Stopping);
    ++FRunningHandlers;
    if (!duringStop) {
      --FQueued;
    }
  }
  if (duringStop) {
    // What comes back during a stop. A full buffer was captured before the
    // stop and a buffer returned while a stop from a handler is pending was
    // recorded up to that stop: both are kept, unless the record time is
    // used up. Partial buffers of a reset asked for from outside are dropped.
    bool limitReached = FMaxRecordTime > 0 && FBytesDelivered >= FByteLimit;
    bool keep = H->dwBytesRecorded > 0 && !limitReached &&
                (!FState.Has(ds::Resetting) || FState.Has(ds::StopRequested) ||
                 H->dwBytesRecorded == H->dwBufferLength);
    auto done = [this] {
      {
        std::lock_guard<std::mutex> g(FLock);
        if (--FQueued <= 0) {
          FQueued = 0;
          FState.Clear(ds::Resetting);
        }
      }
      AfterHandler();
    };
    try {
      if (keep) {
        BufferReady(H);
      }
    } catch (...) {
      done();
      throw;
    }
    done();
    return;
  }
  RunHandler(
      [&] {
        BufferReady(H);
        if (FState.Has(ds::StopRequested)) {
          return;
        }
        TrackPosition(GetDevicePosition());
        MMRESULT r = MMSYSERR_NOERROR;
        {
          std::lock_guard<std::mutex> g(FLock);
          if (!FState.Has(ds::StopRequested | ds::Stopping)) {
            r = QueueBuffer(H);
          }
        }
        // Raised once the lock is let go; a device that is gone says so
        // through its own failure notice, which follows.
        if (r != MMSYSERR_NODRIVER) {
          Check("WaveInAddBuffer:", r);
        }
      },
      [this] { AfterHandler(); });
}

// --- Position --------------------------------------------------------------

int64_t TMMCustomWaveIn::GetDevicePosition() {
  if (!FState.Has(ds::Open) || FState.Has(ds::Closing)) {
    return 0;
  }
  return DriverPosition("WaveInGetPosition:");
}

int64_t TMMCustomWaveIn::Position() {
  if (!FState.Has(ds::Open) || !GetWaveFormat() || FState.Has(ds::ClosePending)) {
    return 0;
  }
  int64_t result = SamplesToTimeFormat(WrappedSamples() + GetDevicePosition());
  if (FMaxRecordTime > 0) {
    result = std::min(result, FMaxRecordTime);
  }
  return result;
}

} // namespace brimla::audio
