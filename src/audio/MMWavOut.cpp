#include "audio/MMWavOut.h"

#include <algorithm>
#include <thread>

#include "platform/MainThread.h"
#include "platform/MessageBox.h"

namespace brimla::audio {

using namespace platform;

namespace {

const char* const kNoDevice = "No wave audio playing device found";
const char* const kUnknownError = "Specified error number is out of range (unknown error)";
const char* const kPropertyWhileOpen = "Change to property while device was open";
const char* const kHandlerBusy = "WaveOutReset:\n\rA buffer handler did not finish";
const char* const kBuffersHeld = "WaveOutReset:\n\rThe device did not return its buffers";
constexpr int kOpenRounds = 500;  // of 10 ms
constexpr int kFlushRounds = 100; // of 10 ms
constexpr auto kThreadWait = std::chrono::milliseconds(5000);

struct TWalkGuard {
  explicit TWalkGuard(std::atomic<int>& C) : Count(C) { ++Count; }
  ~TWalkGuard() { --Count; }
  std::atomic<int>& Count;
};

} // namespace

// --- The worker thread -----------------------------------------------------

TMMWaveOutThread::TMMWaveOutThread(TMMWaveOut* Owner) : TMMDSPThread(Owner), FWaveOut(Owner) {}

void TMMWaveOutThread::PostDone(uint64_t Generation, ChainHeader* H) {
  std::lock_guard<std::mutex> g(FLock);
  FQueue.push_back({Generation, H});
  FCond.notify_all();
}

void TMMWaveOutThread::Flush() {
  std::lock_guard<std::mutex> g(FLock);
  FQueue.clear();
}

void TMMWaveOutThread::SetQuit() {
  std::lock_guard<std::mutex> g(FLock);
  FQuit = true;
  FCond.notify_all();
}

void TMMWaveOutThread::Execute() {
  // Priorities are best effort on Linux: Priority is kept but not applied.
  Ready.Set();
  try {
    for (;;) {
      TMsg msg;
      {
        std::unique_lock<std::mutex> g(FLock);
        FCond.wait(g, [this] { return FQuit || !FQueue.empty(); });
        if (FQuit) {
          break; // what is left belongs to a device that is closing
        }
        msg = FQueue.front();
        FQueue.pop_front();
      }
      FWaveOut->HandleDone(msg.Generation, msg.Header);
    }
  } catch (const std::exception& e) {
    FFailed = true;
    {
      std::lock_guard<std::mutex> g(FWaveOut->FLock);
      FWaveOut->FThreadFailure = e.what();
    }
    // The device is closed on the main thread; the window drops the message
    // if the component is gone by then.
    if (FWaveOut->FWindow) {
      FWaveOut->FWindow->PostMessage(MM_WOM_THREAD);
    }
  }
  Ready.Set();
}

// --- Construction ----------------------------------------------------------

TMMWaveOut::TMMWaveOut(std::string Name) : TMMCustomWaveOutComponent(std::move(Name)) {
  FWindow = std::make_unique<TMessageTarget>(
      [this](uint32_t Msg, uintptr_t W, intptr_t L) { WindowProc(Msg, W, L); });
  FDriver = AlsaWaveOutDriver();
  DriverReady();
}

TMMWaveOut::TMMWaveOut(TWaveOutDriver Driver, std::string Name)
    : TMMCustomWaveOutComponent(std::move(Name)) {
  FWindow = std::make_unique<TMessageTarget>(
      [this](uint32_t Msg, uintptr_t W, intptr_t L) { WindowProc(Msg, W, L); });
  FDriver = std::move(Driver);
  DriverReady();
}

TMMWaveOut::~TMMWaveOut() {
  FDestroying = true;
  if (FState.load() & wosOpen) {
    // Nothing runs after us: no handler may be left to finish a deferred stop.
    FStopping = true;
    WaitFor([this] { return FRunningHandlers.load() == 0; }, kOpenRounds);
    FDeferredStop = false;
    FClosing = false;
    FClosePending = false;
    CloseDevice();
  }
  StopThread();
  FWindow.reset();
  ReleaseBuffers();
  FAllocator.FreeAll();
}

void TMMWaveOut::DriverReady() {
  FNumDevs = FDriver.GetNumDevs ? FDriver.GetNumDevs() : 0;
  SetDeviceID(FDeviceID);
}

void TMMWaveOut::SetDriver(TWaveOutDriver Driver) {
  if (FState.load() & wosOpen) {
    Error(kPropertyWhileOpen);
  }
  FDriver = std::move(Driver);
  DriverReady();
}

// --- Errors ----------------------------------------------------------------

void TMMWaveOut::FireError() {
  if (OnError) {
    OnError(this);
  }
}

void TMMWaveOut::FireErrorUnlessReported() {
  try {
    throw;
  } catch (const EMMWaveOutError&) {
  } catch (...) {
    FireError();
  }
}

void TMMWaveOut::Error(const std::string& Text) {
  FireError();
  throw EMMWaveOutError(Text);
}

std::string TMMWaveOut::DriverText(const char* Call, MMRESULT Err) {
  std::string text;
  if (!FDriver.GetErrorText || FDriver.GetErrorText(Err, text) != MMSYSERR_NOERROR) {
    text = kUnknownError;
  }
  return std::string(Call) + "\n\r" + text;
}

void TMMWaveOut::DriverError(const char* Call, MMRESULT Err) {
  Error(DriverText(Call, Err));
  throw EMMWaveOutError(Call); // not reached: Error raises
}

// --- Properties ------------------------------------------------------------

void TMMWaveOut::SetNumBuffers(int32_t Value) {
  if (FState.load() & wosOpen) {
    Error(kPropertyWhileOpen);
  }
  if (Value > 1) {
    FNumBuffers = std::min<int32_t>(Value, 500);
  }
}

void TMMWaveOut::SetDeviceID(TMMDeviceId Value) {
  if (FState.load() & wosOpen) {
    Error(kPropertyWhileOpen);
  }
  FDeviceID = Value;
  FProductName = kNoDevice;
  FValidDevice = Value >= -1 && Value < static_cast<int64_t>(FNumDevs);
  WAVEOUTCAPS caps;
  if (FValidDevice && FDriver.GetDevCaps && FDriver.GetDevCaps(Value, &caps) == MMSYSERR_NOERROR) {
    caps.szPname[MAXPNAMELEN - 1] = 0;
    FProductName = caps.szPname;
  }
}

void TMMWaveOut::SetCallBackMode(TMMCBMode Value) {
  if (FState.load() & wosOpen) {
    Error(kPropertyWhileOpen);
  }
  if (Value == TMMCBMode::cmCallback) {
    // Handlers at interrupt time do not exist here; the mode stays.
    ShowMessageBox(TMsgDlgType::mtWarning,
                   "\"CallBacks\" are called at interrupt time !\n\rThis is currently only "
                   "supported under Windows 95",
                   TMsgButtons::mbOK, "TMMWaveOut");
    return;
  }
  FCallBackMode = Value;
}

void TMMWaveOut::SetBufferSize(int32_t Size) {
  if (FState.load() & wosOpen) {
    Error(kPropertyWhileOpen);
  }
  FAllocator.FreeAll();
  TMMDSPComponent::SetBufferSize(std::max<int32_t>(Size, 32));
}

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

std::string TMMWaveOut::DeviceProductName(TMMDeviceId N) {
  WAVEOUTCAPS caps;
  if (N < -1 || N >= static_cast<int64_t>(FNumDevs) || !FDriver.GetDevCaps ||
      FDriver.GetDevCaps(N, &caps) != MMSYSERR_NOERROR) {
    return {};
  }
  caps.szPname[MAXPNAMELEN - 1] = 0;
  return caps.szPname;
}

bool TMMWaveOut::CanPlayFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* F) {
  if (DeviceID < -1 || DeviceID >= static_cast<int64_t>(FNumDevs) || !F || !FDriver.Open) {
    return false;
  }
  return FDriver.Open(nullptr, DeviceID, F, nullptr, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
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
  if (MainThread::IsMainThread()) {
    return MainThread::WaitUntil(Done, std::chrono::milliseconds(Rounds * 10));
  }
  for (int i = 0; i < Rounds && !Done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Done();
}

void TMMWaveOut::Walk(TWalk Op) {
  TWalkGuard walk(FWalking);
  switch (Op) {
  case TWalk::Open:
    TMMCustomSoundComponent::Open();
    break;
  case TWalk::Close:
    TMMCustomSoundComponent::Close();
    break;
  case TWalk::Start:
    TMMCustomSoundComponent::Start();
    break;
  case TWalk::Pause:
    TMMCustomSoundComponent::Pause();
    break;
  case TWalk::Restart:
    TMMCustomSoundComponent::Restart();
    break;
  case TWalk::Stop:
    TMMCustomSoundComponent::Stop();
    break;
  case TWalk::Reset:
    TMMCustomSoundComponent::Reset();
    break;
  case TWalk::Looped:
    TMMCustomSoundComponent::Looped();
    break;
  }
}

void TMMWaveOut::StopThread() {
  if (!FThread) {
    return;
  }
  if (!FThread->Failed()) {
    FThread->SetQuit();
    FThread->Ready.Wait(kThreadWait);
  }
  FThread->WaitFor();
  FThread.reset();
}

void TMMWaveOut::ReleaseBuffers() {
  for (ChainHeader*& h : FHeaders) {
    void* p = h;
    FAllocator.Release(p);
    h = nullptr;
  }
  FHeaders.clear();
}

void TMMWaveOut::ResetCounters() {
  std::lock_guard<std::mutex> g(FLock);
  FPlayedBytes = 0;
  FNextBuffer = 0;
  FLastPosition = 0;
  FWrapCount = 0;
  FWrapBase = 0;
  FPauseOffset = 0;
  FLoopOffset = 0;
  FLoopsRemaining = FLoopCount;
  FRunningHandlers = 0;
  FStopping = false;
  FFlushing = false;
  FHeld = false;
  FStopPosted = false;
  FDeferredStop = false;
  FClosePending = false;
  FQueued = 0;
  ++FPlayback;
}

// --- Device operations -----------------------------------------------------

void TMMWaveOut::OpenDevice() {
  if (FNumDevs == 0) {
    Error(kNoDevice);
  }
  if (!FValidDevice) {
    Error("Invalid DeviceID");
  }
  if (!GetWaveFormat()) {
    Error("WaveOutOpen:\n\rInvalid wave format");
  }
  if (FState.load() & wosOpen) {
    CloseDevice();
  }
  if ((FState.load() & wosOpen) || FClosing) {
    return;
  }
  try {
    FStopping = false;
    FFlushing = false;
    FHeld = false;
    FClosePending = false;
    FDeferredStop = false;
    FStopPosted = false;
    if (!CanPlayFormat(FDeviceID, GetWaveFormat())) {
      Error("WaveOutOpen:\n\rThe actual device can''t play this format");
    }
    if (!FWindow) {
      FWindow = std::make_unique<TMessageTarget>(
          [this](uint32_t Msg, uintptr_t W, intptr_t L) { WindowProc(Msg, W, L); });
    }
    FHandle = nullptr;
    Walk(TWalk::Open);
    if (FCallBackMode == TMMCBMode::cmThread) {
      FThread = std::make_unique<TMMWaveOutThread>(this);
      FThread->Resume();
      if (!FThread->Ready.Wait(kThreadWait)) {
        Error("WaveOut:\n\rCould not create thread");
      }
    }
    uint32_t flags = CALLBACK_FUNCTION;
    if (FMapped && FDeviceID >= 0) {
      flags |= WAVE_MAPPED;
    }
    HWAVEOUT h = nullptr;
    MMRESULT r = FDriver.Open(&h, FDeviceID, GetWaveFormat(), WaveOutCallback,
                              reinterpret_cast<uintptr_t>(this), flags);
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutOpen:", r);
    }
    FHandle = h;
    if (!WaitFor([this] { return (FState.load() & wosOpen) != 0; }, kOpenRounds)) {
      Error("WaveOutOpen:\n\rUnable to open device");
    }
    if (OnOpen) {
      OnOpen(this);
    }
  } catch (...) {
    FireErrorUnlessReported();
    FState = wosOpen;
    CloseDevice();
    FState = wosClose;
    throw;
  }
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
  FFillSaidMore = more;
  FMoreBuffers = more && n > 0;
  return n;
}

void TMMWaveOut::Send(ChainHeader* H) {
  if (OnBufferFilled) {
    OnBufferFilled(this, H); // may still change the samples
  }
  HWAVEOUT h = FHandle.load();
  MMRESULT r = FDriver.PrepareHeader(h, H);
  if (r != MMSYSERR_NOERROR) {
    DriverError("WaveOutPrepareHeader:", r);
  }
  H->dwSavedBytes = H->dwBytesRecorded;
  // Counted before the write: a fast device may return it at once.
  ++FQueued;
  r = FDriver.Write(h, H);
  if (r != MMSYSERR_NOERROR) {
    --FQueued;
    DriverError("WaveOutWrite:", r);
  }
  // The driver owns H from here on; its handler restores the byte count.
}

int TMMWaveOut::SendBuffers(bool Acquire) {
  if (Acquire) {
    ReleaseBuffers();
  }
  const uint32_t size = static_cast<uint32_t>(GetBufferSize());
  int sent = 0;
  FMoreBuffers = true;
  for (int32_t i = 0; i < FNumBuffers && FMoreBuffers; ++i) {
    ChainHeader* hdr;
    if (static_cast<size_t>(i) < FHeaders.size()) {
      hdr = FHeaders[static_cast<size_t>(i)];
    } else {
      void* block = FAllocator.Acquire(GHND, static_cast<uint32_t>(sizeof(ChainHeader)) + size);
      if (!block) {
        Error("Unable to allocate memory for wave header");
      }
      hdr = static_cast<ChainHeader*>(block);
      *hdr = ChainHeader{};
      hdr->lpData = HeaderData(hdr);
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
  if (!(FState.load() & wosOpen)) {
    OpenDevice();
  }
  uint8_t s = FState.load();
  if (!(s & wosOpen) || (s & wosPlay)) {
    return;
  }
  try {
    ResetCounters();
    {
      std::lock_guard<std::mutex> g(FCbLock);
      ++FGeneration;
      FPendingDone = 0;
    }
    // Paused, the buffers queue up silently and start together.
    MMRESULT r = FDriver.Pause(FHandle.load());
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutPause:", r);
    }
    Walk(TWalk::Start);
    int sent = SendBuffers(true);
    if (sent == 0) {
      Walk(TWalk::Stop);
      Error("WaveOutStart:\n\rUnable to start device");
    }
    FState |= wosPlay;
    if (!(FState.load() & wosPause)) {
      r = FDriver.Restart(FHandle.load());
      if (r != MMSYSERR_NOERROR) {
        DriverError("WaveOutRestart:", r);
      }
    }
    if (OnStart) {
      OnStart(this);
    }
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMWaveOut::PauseDevice() {
  if (!(FState.load() & wosOpen)) {
    OpenDevice();
  }
  uint8_t s = FState.load();
  if (!(s & wosOpen) || (s & wosPause)) {
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FState.load() & wosPlay) {
        MMRESULT r = FDriver.Pause(FHandle.load());
        if (r != MMSYSERR_NOERROR) {
          DriverError("WaveOutPause:", r);
        }
        if (FUpstreamDevice) {
          // The device upstream keeps the time; ours starts again from 0.
          FPauseOffset += DevicePosition();
          FFlushing = true;
          r = FDriver.Reset(FHandle.load());
          if (r != MMSYSERR_NOERROR) {
            DriverError("WaveOutReset:", r);
          }
        }
      }
      FState |= wosPause;
    }
    Walk(TWalk::Pause);
    if (OnPause) {
      OnPause(this);
    }
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMWaveOut::RestartDevice() {
  uint8_t s = FState.load();
  if (!(s & wosPlay) || !(s & wosPause)) {
    return;
  }
  try {
    FFlushing = false;
    Walk(TWalk::Restart);
    MMRESULT r = FDriver.Restart(FHandle.load());
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutRestart:", r);
    }
    FState &= static_cast<uint8_t>(~wosPause);
    if (OnRestart) {
      OnRestart(this);
    }
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMWaveOut::StopDevice() {
  if (!(FState.load() & wosPlay)) {
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStopping = true;
      FFlushing = true;
    }
    FStopPosition = Position64();
    MMRESULT r = FDriver.Reset(FHandle.load());
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutReset:", r);
    }
    StopProper();
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMWaveOut::StopProper() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FRunningHandlers.load() > 0) {
      FDeferredStop = true; // the last handler to finish posts the stop
      return;
    }
    FState &= static_cast<uint8_t>(~(wosPlay | wosPause));
  }
  bool returned = WaitFor([this] { return FQueued.load() <= 0; }, kOpenRounds);
  {
    std::lock_guard<std::mutex> g(FCbLock);
    ++FGeneration; // what is still posted belongs to the ended playback
    FPendingDone = 0;
  }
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
    FDeferredStop = false;
    FStopPosted = false;
    FStopping = false;
    FFlushing = false;
    FHeld = false;
  }
  if (!FDestroying && OnStop) {
    OnStop(this);
  }
  if (FClosePending) {
    CloseDevice();
  }
  if (!returned) {
    Error(kBuffersHeld);
  }
}

void TMMWaveOut::Flush() {
  uint8_t s = FState.load();
  if (!(s & (wosPlay | wosPause)) || !(s & wosPlay) || FFlushing) {
    return;
  }
  try {
    HWAVEOUT h = FHandle.load();
    {
      std::lock_guard<std::mutex> g(FLock);
      FFlushing = true;
      MMRESULT r = FDriver.Pause(h);
      if (r != MMSYSERR_NOERROR) {
        DriverError("WaveOutPause:", r);
      }
    }
    // Drop the done notifications not yet handled and let a running handler end.
    {
      std::lock_guard<std::mutex> g(FCbLock);
      ++FGeneration;
      FPendingDone = 0;
    }
    if (FThread) {
      FThread->Flush();
    }
    // A handler or the driver that still holds a buffer past the wait keeps
    // it: the failure is reported and the device closed (once the handler
    // has ended) instead of filling the buffers under it.
    if (!WaitFor([this] { return FRunningHandlers.load() == 0; }, kFlushRounds)) {
      Error(kHandlerBusy);
    }
    MMRESULT r = FDriver.Reset(h);
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutReset:", r);
    }
    if (!WaitFor([this] { return FQueued.load() <= 0; }, kFlushRounds)) {
      Error(kBuffersHeld);
    }
    // A reset clears the driver's pause; the buffers queue up paused again.
    FDriver.Restart(h);
    r = FDriver.Pause(h);
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutPause:", r);
    }
    {
      std::lock_guard<std::mutex> g(FLock);
      FNextBuffer = 0;
      FQueued = 0;
      FLastPosition = 0;
      FWrapCount = 0;
      FWrapBase = 0;
      FPauseOffset = 0;
      FLoopOffset = 0;
    }
    Walk(TWalk::Reset);
    FFlushing = false;
    FHeld = false;
    int sent = SendBuffers(false);
    if (!(FState.load() & wosPause)) {
      r = FDriver.Restart(h);
      if (r != MMSYSERR_NOERROR) {
        DriverError("WaveOutRestart:", r);
      }
    }
    if (sent == 0) {
      StopDevice();
    }
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMWaveOut::HoldHandlers() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FHeld = true;
  }
  WaitFor([this] { return FRunningHandlers.load() == 0; }, kFlushRounds);
}

void TMMWaveOut::CloseDevice() {
  if (!(FState.load() & wosOpen) || (FClosing && !FClosePending)) {
    return;
  }
  std::string failure; // the first driver failure; reported after the close
  try {
    FClosing = true;
    if (FState.load() & wosPlay) {
      StopDevice();
    }
    if (FDeferredStop) {
      FClosePending = true; // runs when the deferred stop completes
      return;
    }
    FClosePending = false;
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
      } else if (!WaitFor([this] { return (FState.load() & wosOpen) == 0; }, kOpenRounds)) {
        closed = false;
      }
    }
    // The chain is closed even when the driver failed.
    Walk(TWalk::Close);
    StopThread();
    FHandle = nullptr;
    FState = wosClose;
    ReleaseBuffers();
    FClosing = false;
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
    FClosing = false;
  }
}

// --- Chain operations ------------------------------------------------------

void TMMWaveOut::Open() {
  OpenDevice();
}

void TMMWaveOut::Close() {
  CloseDevice();
}

void TMMWaveOut::Start() {
  StartDevice();
}

void TMMWaveOut::Pause() {
  PauseDevice();
}

void TMMWaveOut::Restart() {
  RestartDevice();
}

void TMMWaveOut::Stop() {
  StopDevice();
}

// --- Notifications ---------------------------------------------------------

void TMMWaveOut::WaveOutCallback(HWAVEOUT /*Device*/, UINT Msg, uintptr_t Instance,
                                 uintptr_t Param1, uintptr_t /*Param2*/) {
  auto* self = reinterpret_cast<TMMWaveOut*>(Instance);
  switch (Msg) {
  case WOM_OPEN:
    self->FState = wosOpen;
    break;
  case WOM_CLOSE:
    self->FState = wosClose;
    break;
  case WOM_DONE: {
    --self->FQueued;
    std::lock_guard<std::mutex> g(self->FCbLock);
    if (self->FStopping || self->FFlushing || self->FHeld) {
      break; // the buffer is filled again, or freed, by whoever set the flag
    }
    uint64_t gen = self->FGeneration.load();
    ++self->FPendingDone;
    auto* h = reinterpret_cast<ChainHeader*>(Param1);
    if (self->FCallBackMode == TMMCBMode::cmThread && self->FThread) {
      self->FThread->PostDone(gen, h);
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

void TMMWaveOut::HandlerFailed(const std::string& Text) {
  CloseDevice();
  HandleApplicationException(Text);
}

void TMMWaveOut::WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  try {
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
    case MM_WOM_THREAD: {
      std::string text;
      {
        std::lock_guard<std::mutex> g(FLock);
        text = FThreadFailure;
      }
      HandlerFailed(text);
      break;
    }
    default:
      break;
    }
  } catch (const std::exception& e) {
    // No caller to raise to: the device is closed and the failure shown.
    HandlerFailed(e.what());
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
    if (--FRunningHandlers == 0 && !FStopPosted &&
        (FDeferredStop ||
         (!FFlushing && !FHeld && FQueued.load() <= 0 && FPendingDone.load() <= 0))) {
      FStopPosted = true;
      FStopping = true;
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

int64_t TMMWaveOut::DevicePosition() {
  const WAVEFORMATEX* f = GetWaveFormat();
  HWAVEOUT h = FHandle.load();
  if (!(FState.load() & wosOpen) || !f || !h) {
    return 0;
  }
  MMTIME t;
  t.wType = TIME_SAMPLES;
  MMRESULT r = FDriver.GetPosition(h, &t);
  if (r == MMSYSERR_NOERROR && t.wType == TIME_SAMPLES) {
    return t.u.sample;
  }
  t.wType = TIME_BYTES;
  r = FDriver.GetPosition(h, &t);
  if (r != MMSYSERR_NOERROR) {
    DriverError("WaveOutGetPosition:", r);
  }
  return wioBytesToSamples(f, t.u.cb);
}

void TMMWaveOut::TrackPosition() {
  int64_t pos = DevicePosition();
  int64_t last = FLastPosition.load();
  if (pos > 0 && last - pos >= 65535) {
    FWrapBase = last | 0xFFFFF;
    ++FWrapCount;
  }
  FLastPosition = pos;
}

void TMMWaveOut::DoneHandler(ChainHeader* H) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!(FState.load() & wosPlay) || FFlushing || FStopping || FHeld) {
      return;
    }
    ++FRunningHandlers;
  }
  try {
    HWAVEOUT h = FHandle.load();
    MMRESULT r = FDriver.UnprepareHeader(h, H);
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveOutUnprepareHeader:", r);
    }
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
    TrackPosition();
    // A wrap is reported when its buffer has been played, also when the
    // source has meanwhile reached its end: every loop is heard.
    if (FLooping && H->LoopedMarker && !FDeferredStop) {
      FLoopOffset = DevicePosition() + FPauseOffset.load() + FWrapCount * FWrapBase;
      H->LoopedMarker = 0;
      Walk(TWalk::Looped);
      if (OnLooping) {
        OnLooping(this);
      }
    }
    if (FMoreBuffers && !FDeferredStop) {
      // The driver has let go of H: it came back through its done notification.
      int64_t n = Fill(H);
      if (n > 0) {
        Send(H);
      } else if (FFillSaidMore && !FDeferredStop) {
        // Nothing, although the source said more would follow. Nothing with
        // no more to follow is an ordinary end of the data.
        Error("Error filling wave buffer");
      }
    }
  } catch (...) {
    FireErrorUnlessReported();
    AfterHandler();
    throw;
  }
  AfterHandler();
}

// --- Position --------------------------------------------------------------

int64_t TMMWaveOut::Position64() {
  const WAVEFORMATEX* f = GetWaveFormat();
  if (!(FState.load() & wosOpen) || !f || FClosePending) {
    return 0;
  }
  int64_t samples = DevicePosition() + FPauseOffset.load() + FWrapCount.load() * FWrapBase.load() -
                    FLoopOffset.load();
  samples = std::max<int64_t>(samples, 0);
  switch (FTimeFormat) {
  case TMMTimeFormats::tfMillisecond:
    return wioSamplesToTime64(f, samples);
  case TMMTimeFormats::tfByte:
    return wioSamplesToBytes64(f, samples);
  case TMMTimeFormats::tfSample:
    break;
  }
  return samples;
}

} // namespace brimla::audio
