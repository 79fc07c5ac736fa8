#include "audio/MMWavIn.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "platform/MainThread.h"
#include "platform/MessageBox.h"

namespace brimla::audio {

using namespace platform;

namespace {

const char* const kNoDevice = "No wave audio recording device found";
const char* const kUnknownError = "Specified error number is out of range (unknown error)";
const char* const kPropertyWhileOpen = "Change to property while device was open";
const char* const kBuffersHeld = "WaveInReset:\n\rThe device did not return its buffers";
constexpr int kWaitRounds = 100; // of 10 ms
constexpr int kUnpreparePolls = 65000;
constexpr auto kThreadWait = std::chrono::milliseconds(5000);

struct TWalkGuard {
  explicit TWalkGuard(std::atomic<int>& C) : Count(C) { ++Count; }
  ~TWalkGuard() { --Count; }
  std::atomic<int>& Count;
};

} // namespace

// --- Events and the worker thread ------------------------------------------

void TMMEvent::Set() {
  std::lock_guard<std::mutex> g(FLock);
  FSet = true;
  FCond.notify_all();
}

bool TMMEvent::Wait(std::chrono::milliseconds Timeout) {
  std::unique_lock<std::mutex> g(FLock);
  bool got = FCond.wait_for(g, Timeout, [this] { return FSet; });
  FSet = false;
  return got;
}

TMMWaveInThread::TMMWaveInThread(TMMCustomWaveIn* Owner) : TMMDSPThread(Owner), FWaveIn(Owner) {}

void TMMWaveInThread::PostData(HWAVEIN Device, ChainHeader* H) {
  std::lock_guard<std::mutex> g(FLock);
  FQueue.push_back({Device, H});
  FCond.notify_all();
}

void TMMWaveInThread::SetQuit() {
  std::lock_guard<std::mutex> g(FLock);
  FQuit = true;
  FCond.notify_all();
}

void TMMWaveInThread::Execute() {
  // Thread priorities are best effort on Linux: an ordinary user cannot
  // raise them, so Priority is kept but not applied.
  Ready.Set();
  try {
    for (;;) {
      TMsg msg;
      {
        std::unique_lock<std::mutex> g(FLock);
        FCond.wait(g, [this] { return FQuit || !FQueue.empty(); });
        if (FQueue.empty()) {
          break; // quit, and nothing left to handle
        }
        msg = FQueue.front();
        FQueue.pop_front();
      }
      FWaveIn->DataHandler(msg.Device, msg.Header);
    }
  } catch (const std::exception& e) {
    FFailed = true;
    std::cerr << "TMMWaveIn: " << e.what() << '\n';
    // The device is closed on the main thread; the window drops it if the
    // component is gone by then.
    if (FWaveIn->FWindow) {
      FWaveIn->FWindow->PostMessage(MM_WIM_THREAD);
    }
  }
  Ready.Set();
}

// --- Construction ----------------------------------------------------------

TMMCustomWaveIn::TMMCustomWaveIn(std::string Name) : TMMCustomSoundComponent(std::move(Name)) {
  FWindow = std::make_unique<TMessageTarget>(
      [this](uint32_t Msg, uintptr_t W, intptr_t L) { WindowProc(Msg, W, L); });
  WAVEFORMATEX f;
  MakePCMFormat(f, 8, 1, FSampleRate);
  TMMDSPComponent::SetWaveFormat(&f);
  FByteLimit = CalcByteLimit();
}

TMMCustomWaveIn::~TMMCustomWaveIn() {
  FDestroying = true;
  if (FState.load() & wisOpen) {
    // Nothing runs after us: a stop deferred to a handler cannot complete.
    FStopRequested = false;
    FRunningHandlers = 0;
    FClosing = false;
    CloseDevice();
  }
  StopThread();
  FWindow.reset();
  ReleaseBuffers();
  FAllocator.FreeAll();
}

void TMMCustomWaveIn::DriverReady() {
  FNumDevs = FDriver.GetNumDevs ? FDriver.GetNumDevs() : 0;
  SetDeviceID(FDeviceID);
}

void TMMCustomWaveIn::SetDriver(TWaveInDriver Driver) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  FDriver = std::move(Driver);
  DriverReady();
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

// --- Errors ----------------------------------------------------------------

void TMMCustomWaveIn::FireError() {
  if (OnError) {
    OnError(this);
  }
}

void TMMCustomWaveIn::FireErrorUnlessReported() {
  try {
    throw;
  } catch (const EMMWaveInError&) {
  } catch (...) {
    FireError();
  }
}

void TMMCustomWaveIn::Error(const std::string& Text) {
  FireError();
  throw EMMWaveInError(Text);
}

std::string TMMCustomWaveIn::DriverText(const char* Call, MMRESULT Err) {
  std::string text;
  if (!FDriver.GetErrorText || FDriver.GetErrorText(Err, text) != MMSYSERR_NOERROR) {
    text = kUnknownError;
  }
  return std::string(Call) + "\n\r" + text;
}

void TMMCustomWaveIn::DriverError(const char* Call, MMRESULT Err) {
  Error(DriverText(Call, Err));
  throw EMMWaveInError(Call); // not reached: Error raises
}

// --- Properties ------------------------------------------------------------

void TMMCustomWaveIn::SetNumBuffers(int32_t Value) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  if (Value > 1) {
    FNumBuffers = std::min<int32_t>(Value, 500);
  }
}

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId Value) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  FDeviceID = Value;
  FProductName = kNoDevice;
  FValidDevice = Value >= -1 && Value < static_cast<int64_t>(FNumDevs);
  if (FValidDevice && FDriver.GetDevCaps && FDriver.GetDevCaps(Value, &FCaps) == MMSYSERR_NOERROR) {
    FCaps.szPname[MAXPNAMELEN - 1] = 0;
    FProductName = FCaps.szPname;
  }
}

void TMMCustomWaveIn::SetCallBackMode(TMMCBMode Value) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  if (Value == TMMCBMode::cmCallback) {
    // Handlers at interrupt time do not exist here; the mode stays.
    ShowMessageBox(TMsgDlgType::mtWarning,
                   "\"CallBacks\" are called at interrupt time !\n\rThis is currently only "
                   "supported under Windows 95",
                   TMsgButtons::mbOK, "TMMWaveIn");
    return;
  }
  FCallBackMode = Value;
}

void TMMCustomWaveIn::SetBufferSize(int32_t Size) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  FAllocator.FreeAll();
  TMMDSPComponent::SetBufferSize(std::max<int32_t>(Size, 32));
}

void TMMCustomWaveIn::RebuildFormat() {
  WAVEFORMATEX f;
  MakePCMFormat(f, (static_cast<int>(FBitLength) + 1) * 8, static_cast<int>(FMode) + 1,
                FSampleRate);
  SetWaveFormat(&f);
}

void TMMCustomWaveIn::SetMode(TMMMode Value) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  if (static_cast<int>(Value) < 0 || static_cast<int>(Value) >= 2) {
    return;
  }
  FMode = Value;
  RebuildFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits Value) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  if (static_cast<int>(Value) < 0 || static_cast<int>(Value) >= 2) {
    return;
  }
  FBitLength = Value;
  RebuildFormat();
}

void TMMCustomWaveIn::SetSampleRate(int32_t Value) {
  if (FState.load() & wisOpen) {
    Error(kPropertyWhileOpen);
  }
  FSampleRate = std::clamp<int32_t>(Value, 8000, 100000);
  RebuildFormat();
}

void TMMCustomWaveIn::SetWaveFormat(const WAVEFORMATEX* Format) {
  // The own format sent again (after loading) only travels on.
  if (Format != GetWaveFormat()) {
    CloseDevice();
  }
  if (Format != GetWaveFormat() && IsValidPCM(Format)) {
    FSampleRate = static_cast<int32_t>(Format->nSamplesPerSec);
    FBitLength = static_cast<TMMBits>(Format->wBitsPerSample / 8 - 1);
    FMode = static_cast<TMMMode>(Format->nChannels - 1);
  }
  TMMDSPComponent::SetWaveFormat(Format);
  FByteLimit = CalcByteLimit();
}

void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats Value) {
  if (Value == FTimeFormat) {
    return;
  }
  if (FMaxRecordTime >= 0) {
    const WAVEFORMATEX* f = GetWaveFormat();
    switch (Value) {
    case TMMTimeFormats::tfMillisecond:
      FMaxRecordTime = f ? wioBytesToTime(f, FByteLimit) : FByteLimit;
      break;
    case TMMTimeFormats::tfSample:
      FMaxRecordTime = f ? wioBytesToSamples(f, FByteLimit) : FByteLimit;
      break;
    case TMMTimeFormats::tfByte:
      FMaxRecordTime = FByteLimit;
      break;
    }
  }
  FTimeFormat = Value;
}

void TMMCustomWaveIn::SetMaxRecordTime(int64_t Value) {
  FMaxRecordTime = Value;
  FByteLimit = CalcByteLimit();
}

void TMMCustomWaveIn::SetPriority(TThreadPriority Value) {
  FPriority = Value; // best effort: see TMMWaveInThread::Execute
}

int64_t TMMCustomWaveIn::CalcByteLimit() const {
  const WAVEFORMATEX* f = GetWaveFormat();
  if (FMaxRecordTime < 0 || !f) {
    return INT32_MAX;
  }
  int64_t limit = INT32_MAX;
  switch (FTimeFormat) {
  case TMMTimeFormats::tfMillisecond:
    limit = f->nAvgBytesPerSec ? wioTimeToBytes(f, FMaxRecordTime) : -1;
    break;
  case TMMTimeFormats::tfSample:
    limit = f->nSamplesPerSec ? wioSamplesToBytes(f, FMaxRecordTime) : -1;
    break;
  case TMMTimeFormats::tfByte:
    limit = FMaxRecordTime;
    break;
  }
  if (limit < 0 || limit > INT32_MAX) {
    limit = INT32_MAX;
  }
  if (f->nBlockAlign > 1) {
    limit -= limit % f->nBlockAlign;
  }
  return limit;
}

uint64_t TMMCustomWaveIn::Overruns() const {
  HWAVEIN h = FHandle.load();
  if (h && FDriver.GetOverruns) {
    return FDriver.GetOverruns(h);
  }
  return FLastOverruns;
}

std::string TMMCustomWaveIn::DeviceProductName(TMMDeviceId N) {
  WAVEINCAPS caps;
  if (N < -1 || N >= static_cast<int64_t>(FNumDevs) || !FDriver.GetDevCaps ||
      FDriver.GetDevCaps(N, &caps) != MMSYSERR_NOERROR) {
    return {};
  }
  caps.szPname[MAXPNAMELEN - 1] = 0;
  return caps.szPname;
}

bool TMMCustomWaveIn::CanRecordFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* F) {
  if (DeviceID < -1 || DeviceID >= static_cast<int64_t>(FNumDevs) || !F || !FDriver.Open) {
    return false;
  }
  if (FDriver.Open(nullptr, DeviceID, F, nullptr, 0, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR) {
    return false;
  }
  if (F->wFormatTag == WAVE_FORMAT_PCM) {
    WAVEINCAPS caps;
    if (!FDriver.GetDevCaps || FDriver.GetDevCaps(DeviceID, &caps) != MMSYSERR_NOERROR) {
      return false;
    }
    uint32_t rate = F->nSamplesPerSec & 0xFFFF;
    int band = 0;
    if (rate >= 8000 && rate <= 11025) {
      band = 1;
    } else if (rate >= 11026 && rate <= 22050) {
      band = 2;
    } else if (rate >= 22051 && rate <= 48000) {
      band = 4;
    }
    uint32_t flag = WaveCapsFlag(band, F->nChannels, F->wBitsPerSample);
    if (flag && !(caps.dwFormats & flag)) {
      return false;
    }
  }
  return true;
}

// --- Waiting ---------------------------------------------------------------

bool TMMCustomWaveIn::WaitState(uint8_t Bit, bool Set) {
  auto done = [&] { return ((FState.load() & Bit) != 0) == Set; };
  if (FCallBackMode == TMMCBMode::cmWindow) {
    return MainThread::WaitUntil(done, std::chrono::milliseconds(kWaitRounds * 10));
  }
  for (int i = 0; i < kWaitRounds && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool TMMCustomWaveIn::WaitQueuedEmpty() {
  auto done = [&] { return FQueued.load() <= 0; };
  if (FCallBackMode == TMMCBMode::cmWindow) {
    return MainThread::WaitUntil(done, std::chrono::milliseconds(kWaitRounds * 10));
  }
  for (int i = 0; i < kWaitRounds && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// --- Device operations -----------------------------------------------------

void TMMCustomWaveIn::OpenDevice() {
  if (FNumDevs == 0) {
    Error(kNoDevice);
  }
  if (!FValidDevice) {
    Error("Invalid DeviceID");
  }
  if (!GetWaveFormat()) {
    Error("Invalid wave format");
  }
  if (FState.load() & wisOpen) {
    CloseDevice();
  }
  if ((FState.load() & wisOpen) || FClosing) {
    return;
  }
  try {
    FStopping = false;
    FClosing = false;
    FResetting = false;
    FStopPosted = false;
    if (!CanRecordFormat(FDeviceID, GetWaveFormat())) {
      Error("WaveInOpen:\n\rThe actual device can''t record this format");
    }
    if (!FWindow) {
      FWindow = std::make_unique<TMessageTarget>(
          [this](uint32_t Msg, uintptr_t W, intptr_t L) { WindowProc(Msg, W, L); });
    }
    FHandle = nullptr;
    FClosePending = false;
    if (FCallBackMode == TMMCBMode::cmThread) {
      FThread = std::make_unique<TMMWaveInThread>(this);
      FThread->Resume();
      if (!FThread->Ready.Wait(kThreadWait)) {
        Error("WaveIn:\n\rCould not create thread");
      }
    }
    HWAVEIN h = nullptr;
    MMRESULT r = FDriver.Open(&h, FDeviceID, GetWaveFormat(), WaveInCallback,
                              reinterpret_cast<uintptr_t>(this), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveInOpen:", r);
    }
    FHandle = h;
    // The chain sees a closed device while it opens; a notification that
    // arrives meanwhile wins over the saved state.
    uint8_t saved = FState.exchange(wisClose);
    Open();
    uint8_t expect = wisClose;
    FState.compare_exchange_strong(expect, saved);
    if (!WaitState(wisOpen, true)) {
      Error("WaveInOpen:\n\rUnable to open device");
    }
    const uint32_t size = static_cast<uint32_t>(GetBufferSize());
    FHeaders.assign(static_cast<size_t>(FNumBuffers), nullptr);
    for (auto& slot : FHeaders) {
      void* block = FAllocator.Acquire(GHND, static_cast<uint32_t>(sizeof(ChainHeader)) + size);
      if (!block) {
        Error("Unable to allocate memory for wave header");
      }
      auto* hdr = static_cast<ChainHeader*>(block);
      *hdr = ChainHeader{};
      hdr->lpData = HeaderData(hdr);
      hdr->dwBufferLength = size;
      // Done means "not held by the driver": closing waits only for the others.
      hdr->dwFlags = WHDR_DONE;
      slot = hdr;
      if ((r = FDriver.PrepareHeader(h, hdr)) != MMSYSERR_NOERROR) {
        DriverError("WaveInPrepareHeader:", r);
      }
      hdr->dwFlags |= WHDR_DONE;
    }
    if (OnOpen) {
      OnOpen(this);
    }
  } catch (...) {
    FireErrorUnlessReported();
    FState = wisOpen;
    CloseDevice();
    FState = wisClose;
    throw;
  }
}

void TMMCustomWaveIn::QueueBuffer(ChainHeader* H) {
  H->dwFlags &= ~WHDR_DONE;
  H->dwFlags |= WHDR_PREPARED;
  ++FQueued;
  MMRESULT r = FDriver.AddBuffer(FHandle.load(), H);
  if (r != MMSYSERR_NOERROR) {
    --FQueued;
    H->dwFlags |= WHDR_DONE;
    DriverError("WaveInAddBuffer:", r);
  }
}

void TMMCustomWaveIn::StartDevice() {
  if (!(FState.load() & wisOpen)) {
    OpenDevice();
  }
  if (!(FState.load() & wisOpen) || (FState.load() & wisRecord)) {
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FLock);
      FBytesDelivered = 0;
      FNextBuffer = 0;
      FRunningHandlers = 0;
      FStopRequested = false;
      FStopping = false;
      FResetting = false;
      FStopPosted = false;
      FClosing = false;
      FClosePending = false;
      FQueued = 0;
      FLastPosition = 0;
      FWrapCount = 0;
      FWrapBase = 0;
      FByteLimit = CalcByteLimit();
      ++FRecording;
    }
    for (ChainHeader* h : FHeaders) {
      QueueBuffer(h);
    }
    Start();
  } catch (...) {
    FireErrorUnlessReported();
    FState |= wisRecord;
    CloseDevice();
    FState = wisClose;
    throw;
  }
}

void TMMCustomWaveIn::PauseDevice() {
  if (!(FState.load() & wisOpen)) {
    OpenDevice();
  }
  if (!(FState.load() & wisOpen) || (FState.load() & wisPause)) {
    return;
  }
  try {
    if (FState.load() & wisRecord) {
      MMRESULT r = FDriver.Stop(FHandle.load());
      if (r != MMSYSERR_NOERROR) {
        DriverError("WaveInPause:", r);
      }
    }
    Pause();
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMCustomWaveIn::RestartDevice() {
  uint8_t s = FState.load();
  if (!(s & wisRecord) || !(s & wisPause)) {
    return;
  }
  try {
    MMRESULT r = FDriver.Start(FHandle.load());
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveInRestart:", r);
    }
    Restart();
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMCustomWaveIn::StopDevice() {
  if (!(FState.load() & (wisRecord | wisPause))) {
    return;
  }
  try {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStopping = true;
      MMRESULT r = FDriver.Stop(FHandle.load());
      if (r != MMSYSERR_NOERROR) {
        DriverError("WaveInStop:", r);
      }
      FWrapCount = 0;
      FWrapBase = 0;
      FResetting = true;
      r = FDriver.Reset(FHandle.load());
      if (r != MMSYSERR_NOERROR) {
        DriverError("WaveInReset:", r);
      }
    }
    // Buffers the driver has not given back by the end of the wait stay its
    // own: the recording stops, then the failure is reported and the device
    // closed (a close under way goes on), so that none is queued again.
    bool returned = FRunningHandlers.load() > 0 || WaitQueuedEmpty();
    Stop();
    if (!returned && !FClosing) {
      Error(kBuffersHeld);
    }
  } catch (...) {
    FireErrorUnlessReported();
    CloseDevice();
    throw;
  }
}

void TMMCustomWaveIn::StopThread() {
  if (!FThread) {
    return;
  }
  if (!FThread->Failed()) {
    FThread->SetQuit();
    FThread->Ready.Wait(kThreadWait);
  }
  FThread.reset(); // joins
}

void TMMCustomWaveIn::ReleaseBuffers() {
  for (ChainHeader*& h : FHeaders) {
    void* p = h;
    FAllocator.Release(p);
    h = nullptr;
  }
  FHeaders.clear();
}

void TMMCustomWaveIn::CloseDevice() {
  if (!(FState.load() & wisOpen) || (FClosing && !FClosePending)) {
    return;
  }
  std::string failure; // the first driver failure; reported after the close
  try {
    FClosing = true;
    if (FState.load() & (wisRecord | wisPause)) {
      StopDevice();
    }
    if (FStopRequested) {
      FClosePending = true; // runs when the deferred stop completes
      return;
    }
    FClosePending = false;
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
      FState = wisClose;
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
    FClosing = false;
  }
}

// --- Chain operations ------------------------------------------------------

void TMMCustomWaveIn::Open() {
  {
    TWalkGuard walk(FWalking);
    TMMCustomSoundComponent::Open();
  }
}

void TMMCustomWaveIn::Close() {
  {
    TWalkGuard walk(FWalking);
    TMMCustomSoundComponent::Close();
  }
  StopThread();
  FHandle = nullptr;
  {
    // The driver is closed: what it returned and nobody took is stale.
    std::lock_guard<std::mutex> g(FDataLock);
    FDataQueue.clear();
  }
  // Without a handle the device is closed, whether or not the driver said so.
  FState = wisClose;
  ReleaseBuffers();
  FClosing = false;
  if (!FDestroying && OnClose) {
    OnClose(this);
  }
}

void TMMCustomWaveIn::Start() {
  FState |= wisRecord;
  // The chain is started before the driver: with a worker thread the first
  // buffer can arrive at once, and a file not yet started would drop it.
  {
    TWalkGuard walk(FWalking);
    TMMCustomSoundComponent::Start();
  }
  if (!(FState.load() & wisPause)) {
    MMRESULT r = FDriver.Start(FHandle.load());
    if (r != MMSYSERR_NOERROR) {
      DriverError("WaveInStart:", r);
    }
  }
  if (OnStart) {
    OnStart(this);
  }
}

void TMMCustomWaveIn::Pause() {
  FState |= wisPause;
  {
    TWalkGuard walk(FWalking);
    TMMCustomSoundComponent::Pause();
  }
  if (OnPause) {
    OnPause(this);
  }
}

void TMMCustomWaveIn::Restart() {
  FState &= static_cast<uint8_t>(~wisPause);
  {
    TWalkGuard walk(FWalking);
    TMMCustomSoundComponent::Restart();
  }
  if (OnRestart) {
    OnRestart(this);
  }
}

void TMMCustomWaveIn::Stop() {
  if (!(FState.load() & (wisRecord | wisPause))) {
    {
      TWalkGuard walk(FWalking);
      TMMCustomSoundComponent::Stop();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FRunningHandlers.load() > 0) {
      // The last handler to finish posts the stop, unless one is posted
      // already; a posted stop that meets a handler still running comes back here.
      FStopRequested = true;
      return;
    }
    FState &= static_cast<uint8_t>(~(wisRecord | wisPause));
    FNextBuffer = 0;
    FQueued = 0;
    FStopRequested = false;
  }
  {
    TWalkGuard walk(FWalking);
    TMMCustomSoundComponent::Stop();
  }
  if (!FDestroying && OnStop) {
    OnStop(this);
  }
  if (FClosePending) {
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
  if (limitReached && !FStopping && !FStopRequested) {
    StopDevice();
  }
}

// --- Notifications ---------------------------------------------------------

void TMMCustomWaveIn::WaveInCallback(HWAVEIN Device, UINT Msg, uintptr_t Instance, uintptr_t Param1,
                                     uintptr_t /*Param2*/) {
  auto* self = reinterpret_cast<TMMCustomWaveIn*>(Instance);
  switch (Msg) {
  case WIM_OPEN:
    self->FState = wisOpen;
    break;
  case WIM_CLOSE:
    self->FState = wisClose;
    break;
  case WIM_DATA:
    if (self->FCallBackMode == TMMCBMode::cmThread && self->FThread) {
      self->FThread->PostData(Device, reinterpret_cast<ChainHeader*>(Param1));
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
    switch (Msg) {
    case MM_WIM_OPEN:
      FState = wisOpen;
      break;
    case MM_WIM_CLOSE:
      FState = wisClose;
      break;
    case MM_WIM_DATA:
      DrainData();
      break;
    case MM_WIM_STOP: {
      {
        std::lock_guard<std::mutex> g(FLock);
        if (WParam != static_cast<uintptr_t>(FRecording) || !FStopPosted) {
          break; // for a recording that has ended since
        }
        FStopPosted = false;
      }
      StopDevice();
      break;
    }
    case MM_WIM_FAILED:
      if (reinterpret_cast<HWAVEIN>(WParam) == FHandle.load() &&
          (FState.load() & (wisRecord | wisPause))) {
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
  } catch (const std::exception& e) {
    // No caller to raise to: the device is closed and the failure reported.
    CloseDevice();
    std::cerr << "TMMWaveIn: " << e.what() << '\n';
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
    if (--FRunningHandlers == 0 && FStopRequested && !FStopPosted) {
      FStopPosted = true;
      FStopping = true;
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
    if (Device != FHandle.load() || !(FState.load() & wisRecord)) {
      return; // a notification from an earlier session, or recording ended
    }
    duringStop = FResetting || FStopping;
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
                (!FResetting || FStopRequested || H->dwBytesRecorded == H->dwBufferLength);
    auto done = [this] {
      {
        std::lock_guard<std::mutex> g(FLock);
        if (--FQueued <= 0) {
          FQueued = 0;
          FResetting = false;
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
  try {
    BufferReady(H);
    if (!FStopRequested) {
      int64_t pos = GetDevicePosition();
      int64_t last = FLastPosition.load();
      if (pos > 0 && last - pos >= 65535) {
        FWrapBase = last | 0xFFFFF;
        ++FWrapCount;
      }
      FLastPosition = pos;
      std::lock_guard<std::mutex> g(FLock);
      if (!FStopRequested && !FStopping) {
        H->dwFlags &= ~WHDR_DONE;
        H->dwFlags |= WHDR_PREPARED;
        ++FQueued;
        MMRESULT r = FDriver.AddBuffer(FHandle.load(), H);
        if (r != MMSYSERR_NOERROR) {
          --FQueued;
          H->dwFlags |= WHDR_DONE; // the driver did not take it
          if (r != MMSYSERR_NODRIVER) {
            DriverError("WaveInAddBuffer:", r);
          } // else the device is gone and its failure notice follows
        }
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

int64_t TMMCustomWaveIn::GetDevicePosition() {
  const WAVEFORMATEX* f = GetWaveFormat();
  HWAVEIN h = FHandle.load();
  if (!(FState.load() & wisOpen) || !f || FClosing || !h) {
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
    DriverError("WaveInGetPosition:", r);
  }
  return wioBytesToSamples(f, t.u.cb);
}

int64_t TMMCustomWaveIn::Position() {
  const WAVEFORMATEX* f = GetWaveFormat();
  if (!(FState.load() & wisOpen) || !f || FClosePending) {
    return 0;
  }
  int64_t samples = FWrapCount.load() * FWrapBase.load() + GetDevicePosition();
  int64_t result = samples;
  switch (FTimeFormat) {
  case TMMTimeFormats::tfMillisecond:
    result = wioSamplesToTime64(f, samples);
    break;
  case TMMTimeFormats::tfByte:
    result = wioSamplesToBytes64(f, samples);
    break;
  case TMMTimeFormats::tfSample:
    break;
  }
  if (FMaxRecordTime > 0) {
    result = std::min(result, FMaxRecordTime);
  }
  return result;
}

} // namespace brimla::audio
