#include "audio/MMWavOut.h"

#include <algorithm>
#include <thread>

#include "platform/MainThread.h"

namespace brimla::audio {

using namespace platform;

namespace {

const char* const kNoDevice = "No wave audio playing device found";
const char* const kHandlerBusy = "WaveOutReset:\n\rA buffer handler did not finish";
const char* const kBuffersHeld = "WaveOutReset:\n\rThe device did not return its buffers";
constexpr int kOpenRounds = 500;  // of 10 ms
constexpr int kFlushRounds = 100; // of 10 ms

} // namespace

// --- Construction ----------------------------------------------------------

TMMWaveOut::TMMWaveOut(std::string Name)
    : TMMWaveOutDevice(std::move(Name), "TMMWaveOut", "WaveOut", kNoDevice) {
  FDriver = AlsaWaveOutDriver();
  DriverReady();
}

TMMWaveOut::TMMWaveOut(TWaveOutDriver Driver, std::string Name)
    : TMMWaveOutDevice(std::move(Name), "TMMWaveOut", "WaveOut", kNoDevice) {
  FDriver = std::move(Driver);
  DriverReady();
}

TMMWaveOut::~TMMWaveOut() {
  FDestroying = true;
  if (FState.Has(ds::Open)) {
    // Nothing runs after us: no handler may be left to finish a deferred stop.
    // Done notifications are dropped from here on, and the worker ends the
    // handler it runs, however long that takes, before the device closes: a
    // close deferred past a timed wait would leave the driver open on
    // buffers that are freed below.
    {
      std::lock_guard<std::mutex> g(FCbLock);
      FState.Set(ds::Stopping);
    }
    StopThread();
    FState.Clear(ds::StopRequested | ds::Closing | ds::ClosePending);
    CloseDevice();
  }
  Dispose();
}

// --- Properties ------------------------------------------------------------

void TMMWaveOut::SetWaveFormat(const WAVEFORMATEX* Format) {
  if (Format == GetWaveFormat()) {
    return;
  }
  CloseDevice();
  TMMDSPComponent::SetWaveFormat(Format);
}

void TMMWaveOut::SetLooping(bool Value) {
  FLooping = Value;
  FLoopsRemaining = FLoopCount;
}

void TMMWaveOut::SetLoopCount(uint16_t Value) {
  FLoopCount = Value;
  FLoopsRemaining = FLoopCount;
}

bool TMMWaveOut::CanPlayFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* F) {
  return FormatQueryResult(DeviceID, F) == MMSYSERR_NOERROR;
}

int64_t TMMWaveOut::PlayedBytes() {
  std::lock_guard<std::mutex> g(FLock);
  return FPlayedBytes;
}

uint64_t TMMWaveOut::Underruns() const {
  HWAVEOUT h = FHandle.load();
  if (h && FDriver.GetUnderruns) {
    return FDriver.GetUnderruns(h);
  }
  return FLastUnderruns;
}

// --- Waiting and walking ---------------------------------------------------

bool TMMWaveOut::WaitFor(const std::function<bool()>& Done, int Rounds) {
  // On the main thread messages keep flowing: a worker may be waiting for it.
  return TMMWaveOutDevice::WaitFor(Done, Rounds, MainThread::IsMainThread());
}

void TMMWaveOut::ResetCounters() {
  std::lock_guard<std::mutex> g(FLock);
  FPlayedBytes = 0;
  FNextBuffer = 0;
  ResetPosition();
  FPauseOffset = 0;
  FLoopOffset = 0;
  FLoopsRemaining = FLoopCount;
  FRunningHandlers = 0;
  FState.Clear(ds::Stopping | ds::Resetting | ds::Held | ds::StopPosted | ds::StopRequested |
               ds::ClosePending);
  FQueued = 0;
  ++FPlayback;
}

// --- Device operations -----------------------------------------------------

void TMMWaveOut::OpenDevice() {
  CheckOpenable("WaveOutOpen:\n\rInvalid wave format");
  if (FState.Has(ds::Open)) {
    CloseDevice();
  }
  if (FState.Has(ds::Open | ds::Closing)) {
    return;
  }
  CloseOnFailure(
      [&] {
        FState.Clear(ds::Stopping | ds::Resetting | ds::Held | ds::ClosePending |
                     ds::StopRequested | ds::StopPosted);
        CheckFormatTaken(CanPlayFormat(FDeviceID, GetWaveFormat()), "WaveOutOpen:",
                         "WaveOutOpen:\n\rThe actual device can't play this format");
        OpenDriver();
      },
      [this] { FState.SetPublic(wosOpen); }, true);
}

void TMMWaveOut::OpenDriver() {
  EnsureWindow();
  FHandle = nullptr;
  Walk(TWalk::Open);
  if (FCallBackMode == TMMCBMode::cmThread) {
    StartThread([this](uintptr_t Generation,
                       ChainHeader* H) { OwnWork([&] { HandleDone(Generation, H); }); },
                [this](const std::string&) {
                  // The device is closed on the main thread; the window drops the
                  // message if the component is gone by then.
                  if (FWindow) {
                    FWindow->PostMessage(MM_WOM_THREAD);
                  }
                },
                false);
  }
  uint32_t flags = CALLBACK_FUNCTION;
  if (FMapped && FDeviceID >= 0) {
    flags |= WAVE_MAPPED;
  }
  HWAVEOUT h = nullptr;
  Check("WaveOutOpen:", FDriver.Open(&h, FDeviceID, GetWaveFormat(), WaveOutCallback,
                                     reinterpret_cast<uintptr_t>(this), flags));
  FHandle = h;
  if (!WaitFor([this] { return FState.Has(ds::Open); }, kOpenRounds)) {
    Error("WaveOutOpen:\n\rUnable to open device");
  }
  if (OnOpen) {
    OnOpen(this);
  }
}

void TMMWaveOut::NewGeneration() {
  std::lock_guard<std::mutex> g(FCbLock);
  ++FGeneration;
  FPendingDone = 0;
}

int64_t TMMWaveOut::Fill(ChainHeader* H) {
  H->dwBufferLength = static_cast<uint32_t>(GetBufferSize());
  H->dwBytesRecorded = 0;
  H->Looping = FLooping ? -1 : 0;
  if (FLooping) {
    H->LoopCount = FLoopCount;
    H->LoopsRemaining = FLoopsRemaining.load();
    H->LoopedMarker = 0;
  }
  bool more = false;
  TMMDSPComponent::BufferLoad(H, more);
  H->dwBufferLength = H->dwBytesRecorded;
  if (FLooping) {
    FLoopsRemaining = H->LoopsRemaining;
  }
  int64_t n = H->dwBytesRecorded;
  FState.Assign(ds::FillSaidMore, more);
  FState.Assign(ds::MoreData, more && n > 0);
  return n;
}

void TMMWaveOut::Send(ChainHeader* H) {
  if (OnBufferFilled) {
    OnBufferFilled(this, H); // may still change the samples
  }
  HWAVEOUT h = FHandle.load();
  TDriverFailure failed;
  {
    // Decided under the lock that a stop or a flush takes before it resets
    // the driver: a buffer written after that reset would play on, past a
    // gap, until the stop completes. Not sent, H stays ours.
    std::lock_guard<std::mutex> g(FLock);
    if (FState.Has(ds::Stopping | ds::Resetting | ds::StopRequested)) {
      return;
    }
    if (failed.Ok("WaveOutPrepareHeader:", FDriver.PrepareHeader(h, H))) {
      H->dwSavedBytes = H->dwBytesRecorded;
      // Counted before the write: a fast device may return it at once.
      ++FQueued;
      if (!failed.Ok("WaveOutWrite:", FDriver.Write(h, H))) {
        --FQueued;
      }
    }
  }
  Raise(failed);
  // The driver owns H from here on; its handler restores the byte count.
}

int TMMWaveOut::SendBuffers(bool Acquire) {
  if (Acquire) {
    ReleaseBuffers();
  }
  const uint32_t size = static_cast<uint32_t>(GetBufferSize());
  int sent = 0;
  FState.Set(ds::MoreData);
  for (int32_t i = 0; i < FNumBuffers && FState.Has(ds::MoreData); ++i) {
    ChainHeader* hdr;
    if (static_cast<size_t>(i) < FHeaders.size()) {
      hdr = FHeaders[static_cast<size_t>(i)];
    } else {
      hdr = NewHeader(size);
      FHeaders.push_back(hdr);
    }
    hdr->dwFlags = 0;
    if (Fill(hdr) <= 0) {
      break;
    }
    Send(hdr);
    ++sent;
  }
  return sent;
}

void TMMWaveOut::StartDevice() {
  if (!FState.Has(ds::Open)) {
    OpenDevice();
  }
  uint8_t s = FState.Public();
  if (!(s & wosOpen) || (s & wosPlay)) {
    return;
  }
  CloseOnFailure([this] {
    ResetCounters();
    NewGeneration();
    // Paused, the buffers queue up silently and start together.
    Check("WaveOutPause:", FDriver.Pause(FHandle.load()));
    Walk(TWalk::Start);
    if (SendBuffers(true) == 0) {
      Walk(TWalk::Stop);
      Error("WaveOutStart:\n\rUnable to start device");
    }
    FState.Set(ds::Run);
    if (!FState.Has(ds::Pause)) {
      Check("WaveOutRestart:", FDriver.Restart(FHandle.load()));
    }
    if (OnStart) {
      OnStart(this);
    }
  });
}

void TMMWaveOut::PauseDevice() {
  if (!FState.Has(ds::Open)) {
    OpenDevice();
  }
  uint8_t s = FState.Public();
  if (!(s & wosOpen) || (s & wosPause)) {
    return;
  }
  CloseOnFailure([this] {
    TDriverFailure failed;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FState.Has(ds::Run) && failed.Ok("WaveOutPause:", FDriver.Pause(FHandle.load())) &&
          FUpstreamDevice) {
        // The device upstream keeps the time; ours starts again from 0.
        FPauseOffset += DevicePosition(&failed);
        if (!failed.Call) {
          FState.Set(ds::Resetting);
          failed.Ok("WaveOutReset:", FDriver.Reset(FHandle.load()));
        }
      }
      if (!failed.Call) {
        FState.Set(ds::Pause);
      }
    }
    Raise(failed);
    Walk(TWalk::Pause);
    if (OnPause) {
      OnPause(this);
    }
  });
}

void TMMWaveOut::RestartDevice() {
  uint8_t s = FState.Public();
  if (!(s & wosPlay) || !(s & wosPause)) {
    return;
  }
  CloseOnFailure([this] {
    FState.Clear(ds::Resetting);
    Walk(TWalk::Restart);
    Check("WaveOutRestart:", FDriver.Restart(FHandle.load()));
    FState.Clear(ds::Pause);
    if (OnRestart) {
      OnRestart(this);
    }
  });
}

void TMMWaveOut::StopDevice() {
  if (!FState.Has(ds::Run)) {
    return;
  }
  CloseOnFailure([this] {
    {
      std::lock_guard<std::mutex> g(FLock);
      FState.Set(ds::Stopping | ds::Resetting);
    }
    FStopPosition = Position64();
    Check("WaveOutReset:", FDriver.Reset(FHandle.load()));
    StopProper();
  });
}

void TMMWaveOut::StopProper() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FRunningHandlers.load() > 0) {
      FState.Set(ds::StopRequested); // the last handler to finish posts the stop
      return;
    }
    FState.Clear(ds::Run | ds::Pause);
  }
  bool returned = WaitFor([this] { return FQueued.load() <= 0; }, kOpenRounds);
  NewGeneration(); // what is still posted belongs to the ended playback
  Walk(TWalk::Stop);
  if (returned) {
    HWAVEOUT h = FHandle.load();
    for (ChainHeader* hdr : FHeaders) {
      if (h && hdr && (hdr->dwFlags & WHDR_PREPARED)) {
        FDriver.UnprepareHeader(h, hdr);
      }
    }
    ReleaseBuffers();
  } // else the driver still holds some: they are freed once it is closed
  {
    std::lock_guard<std::mutex> g(FLock);
    FQueued = 0;
    FRunningHandlers = 0;
    FNextBuffer = 0;
    FPlayedBytes = 0;
    FState.Clear(ds::StopRequested | ds::StopPosted | ds::Stopping | ds::Resetting | ds::Held);
  }
  if (!FDestroying && OnStop) {
    OnStop(this);
  }
  if (FState.Has(ds::ClosePending)) {
    CloseDevice();
  }
  if (!returned) {
    Error(kBuffersHeld);
  }
}

void TMMWaveOut::Flush() {
  uint8_t s = FState.Public();
  if (!(s & (wosPlay | wosPause)) || !(s & wosPlay) || FState.Has(ds::Resetting)) {
    return;
  }
  CloseOnFailure([this] {
    HWAVEOUT h = FHandle.load();
    TDriverFailure failed;
    {
      std::lock_guard<std::mutex> g(FLock);
      FState.Set(ds::Resetting);
      failed.Ok("WaveOutPause:", FDriver.Pause(h));
    }
    Raise(failed);
    // Drop the done notifications not yet handled and let a running handler end.
    NewGeneration();
    if (FThread) {
      FThread->Flush();
    }
    // A handler or the driver that still holds a buffer past the wait keeps
    // it: the failure is reported and the device closed (once the handler
    // has ended) instead of filling the buffers under it.
    if (!WaitFor([this] { return FRunningHandlers.load() == 0; }, kFlushRounds)) {
      Error(kHandlerBusy);
    }
    Check("WaveOutReset:", FDriver.Reset(h));
    if (!WaitFor([this] { return FQueued.load() <= 0; }, kFlushRounds)) {
      Error(kBuffersHeld);
    }
    // A reset clears the driver's pause; the buffers queue up paused again.
    FDriver.Restart(h);
    Check("WaveOutPause:", FDriver.Pause(h));
    {
      std::lock_guard<std::mutex> g(FLock);
      FNextBuffer = 0;
      FQueued = 0;
      ResetPosition();
      FPauseOffset = 0;
      FLoopOffset = 0;
    }
    Walk(TWalk::Reset);
    FState.Clear(ds::Resetting | ds::Held);
    int sent = SendBuffers(false);
    if (!FState.Has(ds::Pause)) {
      Check("WaveOutRestart:", FDriver.Restart(h));
    }
    if (sent == 0) {
      StopDevice();
    }
  });
}

void TMMWaveOut::HoldHandlers() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FState.Set(ds::Held);
  }
  if (WaitFor([this] { return FRunningHandlers.load() == 0; }, kFlushRounds)) {
    return;
  }
  // The owner must not move what a handler still reads: as with a flush, the
  // failure is reported and the device closed once the handler has ended.
  try {
    Error(kHandlerBusy);
  } catch (...) {
    CloseDevice();
    throw;
  }
}

void TMMWaveOut::CloseDevice() {
  if (!FState.Has(ds::Open) || (FState.Has(ds::Closing) && !FState.Has(ds::ClosePending))) {
    return;
  }
  std::string failure; // the first driver failure; reported after the close
  try {
    FState.Set(ds::Closing);
    if (FState.Has(ds::Run)) {
      StopDevice();
    }
    if (FState.Has(ds::StopRequested)) {
      FState.Set(ds::ClosePending); // runs when the deferred stop completes
      return;
    }
    FState.Clear(ds::ClosePending);
    HWAVEOUT h = FHandle.load();
    bool closed = true;
    if (h) {
      FDriver.Reset(h);
      for (ChainHeader* hdr : FHeaders) {
        if (hdr && (hdr->dwFlags & WHDR_PREPARED)) {
          FDriver.UnprepareHeader(h, hdr);
        }
      }
      if (FDriver.GetUnderruns) {
        FLastUnderruns = FDriver.GetUnderruns(h);
      }
      MMRESULT r = FDriver.Close(h);
      if (r != MMSYSERR_NOERROR) {
        failure = DriverText("WaveOutClose:", r);
        closed = false;
      } else if (!WaitFor([this] { return !FState.Has(ds::Open); }, kOpenRounds)) {
        closed = false;
      }
    }
    // The chain is closed even when the driver failed.
    Walk(TWalk::Close);
    StopThread();
    FHandle = nullptr;
    FState.SetPublic(wosClose);
    ReleaseBuffers();
    FState.Clear(ds::Closing);
    if (!FDestroying && OnClose) {
      OnClose(this);
    }
    if (!closed && failure.empty()) {
      failure = "WaveOutClose:\n\rUnable to close device";
    }
    if (!failure.empty()) {
      Error(failure);
    }
  } catch (...) {
    FireErrorUnlessReported();
    FState.Clear(ds::Closing);
  }
}

// --- Notifications ---------------------------------------------------------

void TMMWaveOut::WaveOutCallback(HWAVEOUT /*Device*/, UINT Msg, uintptr_t Instance,
                                 uintptr_t Param1, uintptr_t /*Param2*/) {
  auto* self = reinterpret_cast<TMMWaveOut*>(Instance);
  switch (Msg) {
  case WOM_OPEN:
    self->FState.SetPublic(wosOpen);
    break;
  case WOM_CLOSE:
    self->FState.SetPublic(wosClose);
    break;
  case WOM_DONE: {
    --self->FQueued;
    std::lock_guard<std::mutex> g(self->FCbLock);
    if (self->FState.Has(ds::Stopping | ds::Resetting | ds::Held)) {
      break; // the buffer is filled again, or freed, by whoever set the flag
    }
    uint64_t gen = self->FGeneration.load();
    ++self->FPendingDone;
    auto* h = reinterpret_cast<ChainHeader*>(Param1);
    if (self->FCallBackMode == TMMCBMode::cmThread && self->FThread) {
      self->FThread->Post(static_cast<uintptr_t>(gen), h);
    } else {
      self->FWindow->PostMessage(MM_WOM_DONE, static_cast<uintptr_t>(gen),
                                 reinterpret_cast<intptr_t>(h));
    }
    break;
  }
  default:
    break;
  }
}

void TMMWaveOut::WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  try {
    OwnWork([&] { Dispatch(Msg, WParam, LParam); });
  } catch (const std::exception&) {
    // No caller to raise to: OnError has told the owner (ErrorRaised() is
    // false), who shows it; the device is closed.
    CloseDevice();
  }
}

void TMMWaveOut::Dispatch(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  switch (Msg) {
  case MM_WOM_DONE:
    HandleDone(static_cast<uint64_t>(WParam), reinterpret_cast<ChainHeader*>(LParam));
    break;
  case MM_WOM_STOP: {
    bool current;
    {
      std::lock_guard<std::mutex> g(FLock);
      current = WParam == static_cast<uintptr_t>(FPlayback);
    }
    if (current) { // else it was posted for a playback that has ended since
      StopDevice();
    }
    break;
  }
  case MM_WOM_THREAD:
    // A done handler failed on the worker and OnError has told the owner.
    CloseDevice();
    break;
  default:
    break;
  }
}

void TMMWaveOut::HandleDone(uint64_t Generation, ChainHeader* H) {
  {
    std::lock_guard<std::mutex> g(FCbLock);
    if (Generation != FGeneration.load()) {
      return; // from a playback that has been stopped or flushed since
    }
    --FPendingDone;
  }
  DoneHandler(H);
}

void TMMWaveOut::AfterHandler() {
  bool post = false;
  uint64_t playback = 0;
  {
    std::lock_guard<std::mutex> g(FLock);
    // A stop from outside waits for us (deferred); the end of the data is
    // reached when nothing is queued or posted, unless the buffers are being
    // filled again.
    if (--FRunningHandlers == 0 && !FState.Has(ds::StopPosted) &&
        (FState.Has(ds::StopRequested) || (!FState.Has(ds::Resetting | ds::Held) &&
                                           FQueued.load() <= 0 && FPendingDone.load() <= 0))) {
      FState.Set(ds::StopPosted | ds::Stopping);
      FDriver.Pause(FHandle.load());
      post = true;
      playback = FPlayback;
    }
  }
  if (post && FWindow) {
    // Tagged with its playback: one that arrives after a new start is dropped.
    FWindow->PostMessage(MM_WOM_STOP, static_cast<uintptr_t>(playback));
  }
}

int64_t TMMWaveOut::DevicePosition(TDriverFailure* Failed) {
  if (!FState.Has(ds::Open)) {
    return 0;
  }
  return DriverPosition("WaveOutGetPosition:", Failed);
}

void TMMWaveOut::DoneHandler(ChainHeader* H) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FState.Has(ds::Run) || FState.Has(ds::Resetting | ds::Stopping | ds::Held)) {
      return;
    }
    ++FRunningHandlers;
  }
  RunHandler(
      [&] {
        Check("WaveOutUnprepareHeader:", FDriver.UnprepareHeader(FHandle.load(), H));
        ChainHeader* next;
        {
          std::lock_guard<std::mutex> g(FLock);
          FPlayedBytes += H->dwBufferLength;
          size_t ring = FHeaders.empty() ? 1 : FHeaders.size();
          FNextBuffer = static_cast<int32_t>((static_cast<size_t>(FNextBuffer) + 1) % ring);
          next = FHeaders.empty() ? nullptr : FHeaders[static_cast<size_t>(FNextBuffer)];
        }
        // Push what was played.
        H->dwBytesRecorded = H->dwSavedBytes;
        H->lpNextHeader = next;
        TMMDSPComponent::BufferReady(H);
        TrackPosition(DevicePosition());
        // A wrap is reported when its buffer has been played, also when the
        // source has meanwhile reached its end: every loop is heard.
        if (FLooping && H->LoopedMarker && !FState.Has(ds::StopRequested)) {
          FLoopOffset = DevicePosition() + FPauseOffset.load() + WrappedSamples();
          H->LoopedMarker = 0;
          Walk(TWalk::Looped);
          if (OnLooping) {
            OnLooping(this);
          }
        }
        if (FState.Has(ds::MoreData) && !FState.Has(ds::StopRequested)) {
          // The driver has let go of H: it came back through its done notification.
          int64_t n = Fill(H);
          if (n > 0) {
            Send(H);
          } else if (FState.Has(ds::FillSaidMore) && !FState.Has(ds::StopRequested)) {
            // Nothing, although the source said more would follow. Nothing with
            // no more to follow is an ordinary end of the data.
            Error("Error filling wave buffer");
          }
        }
      },
      [this] { AfterHandler(); });
}

// --- Position --------------------------------------------------------------

int64_t TMMWaveOut::Position64() {
  if (!FState.Has(ds::Open) || !GetWaveFormat() || FState.Has(ds::ClosePending)) {
    return 0;
  }
  int64_t samples = DevicePosition() + FPauseOffset.load() + WrappedSamples() - FLoopOffset.load();
  return SamplesToTimeFormat(std::max<int64_t>(samples, 0));
}

} // namespace brimla::audio
