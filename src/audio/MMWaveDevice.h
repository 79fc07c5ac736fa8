// What a wave input and a wave output share: the device properties, the
// error helpers, the header pool, the cmThread worker, the position with its
// wrap rule, the chain-walk marker, the hidden window and the device state.
// TMMWaveDevice is a template over the sound-component base and the driver
// table, so that each device calls its own driver without a virtual layer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/MMDSPObj.h"
#include "platform/MainThread.h"
#include "platform/MessageTarget.h"
#include "platform/WaveDriver.h"

namespace brimla::audio {

// The device whose own work runs on this thread (a message of its window, a
// buffer handler on its worker): what fails there reaches no caller.
inline thread_local const void* tDeviceOwnWork = nullptr;

enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// A signalled-once-per-wait event (auto-reset).
class TMMEvent {
public:
  void Set();
  bool Wait(std::chrono::milliseconds Timeout);

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSet = false;
};

// The cmThread worker: runs the device's handler, in order, for the
// notifications posted to it. Tag tells the handler which session a
// notification belongs to.
class TMMWaveThread : public TMMDSPThread {
public:
  using THandler = std::function<void(uintptr_t Tag, ChainHeader* H)>;
  using TFailed = std::function<void(const std::string& Text)>;
  // DrainOnQuit: handle what is queued before quitting (else it is dropped).
  TMMWaveThread(TMMCustomSoundComponent* Owner, THandler Handler, TFailed Failed, bool DrainOnQuit);
  void Post(uintptr_t Tag, ChainHeader* H);
  // Drops the notifications not yet handled.
  void Flush();
  void SetQuit();
  TMMEvent Ready;
  bool Failed() const { return FFailed.load(); }

protected:
  void Execute() override;

private:
  struct TMsg {
    uintptr_t Tag;
    ChainHeader* Header;
  };
  THandler FHandler;
  TFailed FOnFailed;
  bool FDrainOnQuit;
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TMsg> FQueue;
  bool FQuit = false;
  std::atomic<bool> FFailed{false};
};

// The device state, one atomic word. Its low byte is the public state
// (Close/Open/Run/Pause: the wis* and wos* bytes); the bits above it are the
// phases a device passes through and the few independent flags.
//
//   Close -> Open             the driver says open (notification or OpenDevice)
//   Open -> Open|Run          StartDevice, with Pause kept when paused before
//   Run <-> Run|Pause         PauseDevice / RestartDevice
//   Run|Pause -> Open         the stop completes
//   any -> Close              the device is closed (Close is final for the session)
//
// A stop passes through
//   StopRequested   a stop waits for the running handlers: the last to end
//                   posts it to the main thread (StopPosted) and sets Stopping
//   Stopping        returned buffers are no longer given back to the driver
//   Resetting       the driver was reset and returns its buffers; they are
//                   counted off, not queued again (the output refills them
//                   itself once the reset is done: Flush, Pause upstream)
// and a close through
//   Closing         CloseDevice runs; a second call does nothing
//   ClosePending    the close waits for the deferred stop, which then closes
// Held (output)     done handlers leave their buffers for the next Flush.
// MoreData, FillSaidMore (output) the last fill gave data and said more
//                   follows / the fill's own answer.
// The stop's bits are cleared when the stop completes and again by the next
// start; Closing and ClosePending when the close completes (or fails). A
// decision that depends on the state and on the counters (FQueued,
// FRunningHandlers) is taken under FLock, and so is every write of a buffer
// to the driver against the Stopping/Resetting bits that precede a reset.
namespace ds {
constexpr uint32_t Close = 0x1;
constexpr uint32_t Open = 0x2;
constexpr uint32_t Run = 0x4;
constexpr uint32_t Pause = 0x8;
constexpr uint32_t Public = 0xFF;
constexpr uint32_t StopRequested = 0x100;
constexpr uint32_t Stopping = 0x200;
constexpr uint32_t StopPosted = 0x400;
constexpr uint32_t Resetting = 0x800;
constexpr uint32_t Held = 0x1000;
constexpr uint32_t Closing = 0x2000;
constexpr uint32_t ClosePending = 0x4000;
constexpr uint32_t MoreData = 0x8000;
constexpr uint32_t FillSaidMore = 0x10000;
} // namespace ds

class TMMDeviceState {
public:
  uint32_t Load() const { return FWord.load(); }
  uint8_t Public() const { return static_cast<uint8_t>(FWord.load() & ds::Public); }
  bool Has(uint32_t Bits) const { return (FWord.load() & Bits) != 0; }
  void Set(uint32_t Bits) { FWord.fetch_or(Bits); }
  void Clear(uint32_t Bits) { FWord.fetch_and(~Bits); }
  void Assign(uint32_t Bits, bool On) { On ? Set(Bits) : Clear(Bits); }
  // Replaces the public byte, keeping the phase bits; returns the old byte.
  uint8_t SetPublic(uint8_t S) {
    uint32_t w = FWord.load();
    while (!FWord.compare_exchange_weak(w, (w & ~ds::Public) | S)) {
    }
    return static_cast<uint8_t>(w & ds::Public);
  }
  // Replaces the public byte only while it is still Expect.
  bool ReplacePublic(uint8_t Expect, uint8_t S) {
    uint32_t w = FWord.load();
    while ((w & ds::Public) == Expect) {
      if (FWord.compare_exchange_weak(w, (w & ~ds::Public) | S)) {
        return true;
      }
    }
    return false;
  }

private:
  std::atomic<uint32_t> FWord{ds::Close};
};

// TBase: the sound-component class the device derives from; TDriver its
// driver table; TCaps the capabilities record; TError the exception it raises.
template <class TBase, class TDriver, class THandle, class TCaps, class TError>
class TMMWaveDevice : public TBase {
public:
  // Kind names the class in messages ("TMMWaveIn"), Calls prefixes its
  // driver failures ("WaveIn"), NoDevice is the product name without a device.
  TMMWaveDevice(std::string Name, const char* Kind, const char* Calls, const char* NoDevice)
      : TBase(std::move(Name)), FKind(Kind), FCalls(Calls), FNoDevice(NoDevice) {
    EnsureWindow();
  }

  virtual void Error(const std::string& Text) {
    FErrorText = Text;
    FErrorRaised = tDeviceOwnWork != this;
    FireError();
    throw TError(Text);
  }
  // The text of the last error reported through OnError.
  const std::string& ErrorText() const { return FErrorText; }
  // Whether that error also reaches a caller as an exception. One that arises
  // in the device's own work (a buffer handler, a deferred stop, a failure the
  // driver notifies) reaches none: whoever owns the device shows it.
  bool ErrorRaised() const { return FErrorRaised; }
  // The class's name ("TMMWaveIn"): the caption a caller shows its messages under.
  const char* Kind() const { return FKind; }

  // Device properties.
  void SetNumBuffers(int32_t Value) override {
    RefuseWhileOpen();
    if (Value > 1) {
      FNumBuffers = std::min<int32_t>(Value, 500);
    }
  }
  int32_t GetNumBuffers() const override { return FNumBuffers; }
  void SetDeviceID(TMMDeviceId Value) override {
    RefuseWhileOpen();
    FDeviceID = Value;
    FProductName = FNoDevice;
    FValidDevice = Value >= -1 && Value < static_cast<int64_t>(FNumDevs);
    TCaps caps;
    if (FValidDevice && DeviceCaps(Value, caps)) {
      FProductName = caps.szPname;
    }
  }
  TMMDeviceId GetDeviceID() const override { return FDeviceID; }
  void SetProductName(const std::string&) override {}
  std::string GetProductName() const override { return FProductName; }
  void SetCallBackMode(TMMCBMode Value) override {
    RefuseWhileOpen();
    if (Value == TMMCBMode::cmCallback) {
      // Handlers at interrupt time do not exist here; the mode stays.
      throw TError("\"CallBacks\" are called at interrupt time !\n\rThis is currently only "
                   "supported under Windows 95");
    }
    FCallBackMode = Value;
  }
  TMMCBMode GetCallBackMode() const override { return FCallBackMode; }
  void SetBufferSize(int32_t Size) override {
    RefuseWhileOpen();
    FAllocator.FreeAll();
    this->TMMDSPComponent::SetBufferSize(std::max<int32_t>(Size, 32));
  }
  TMMTimeFormats GetTimeFormat() const { return FTimeFormat; }
  // Thread priorities are best effort on Linux: an ordinary user cannot
  // raise them, so Priority is kept but not applied.
  TThreadPriority GetPriority() const { return FPriority; }
  void SetPriority(TThreadPriority Value) { FPriority = Value; }

  uint8_t State() const { return FState.Public(); }
  uint32_t NumDevs() const { return FNumDevs; }
  // The product name of device N; "" when N is out of range or the query fails.
  std::string DeviceProductName(TMMDeviceId N) {
    TCaps caps;
    return DeviceCaps(N, caps) ? std::string(caps.szPname) : std::string();
  }
  // True while this device carries a control operation along its chain, so
  // that a component reached by the walk can tell it from a direct call.
  bool InChainWalk() const { return FWalking.load() > 0; }
  // The driver table in use; replacing it is refused while open.
  void SetDriver(TDriver Driver) {
    RefuseWhileOpen();
    FDriver = std::move(Driver);
    DriverReady();
  }
  const TDriver& Driver() const { return FDriver; }
  virtual void CloseDevice() = 0;

  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnError;

  // How long a start waits for the cmThread worker to come up, and a stop of
  // the worker for the handler it runs, before going on without it.
  static constexpr auto kThreadWait = std::chrono::milliseconds(5000);

protected:
  virtual void WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) = 0;

  // Reads the device count and the selected device's capabilities; called
  // once the driver table is filled.
  void DriverReady() {
    FNumDevs = FDriver.GetNumDevs ? FDriver.GetNumDevs() : 0;
    SetDeviceID(FDeviceID);
  }
  // The capabilities of device N, its name terminated; false when N is out of
  // range or the query fails.
  bool DeviceCaps(TMMDeviceId N, TCaps& Caps) {
    if (N < -1 || N >= static_cast<int64_t>(FNumDevs) || !FDriver.GetDevCaps ||
        FDriver.GetDevCaps(N, &Caps) != platform::MMSYSERR_NOERROR) {
      return false;
    }
    Caps.szPname[platform::MAXPNAMELEN - 1] = 0;
    return true;
  }
  // What an open needs before anything else; raises otherwise.
  void CheckOpenable(const char* NoFormat) {
    // The system's default device (-1) is there even when the driver lists
    // nothing to choose from (no card, no sound server, a default of the
    // user's own): the driver's open says whether it works.
    if (FNumDevs == 0 && FDeviceID != -1) {
      Error(FNoDevice);
    }
    if (!FValidDevice) {
      Error("Invalid DeviceID");
    }
    if (!this->GetWaveFormat()) {
      Error(NoFormat);
    }
  }
  void RefuseWhileOpen() {
    if (FState.Has(ds::Open)) {
      Error("Change to property while device was open");
    }
  }
  void EnsureWindow() {
    if (!FWindow) {
      FWindow = std::make_unique<platform::TMessageTarget>(
          [this](uint32_t Msg, uintptr_t W, intptr_t L) { WindowProc(Msg, W, L); });
    }
  }
  // The end of the derived destructor: nothing may call back into it after.
  void Dispose() {
    StopThread();
    FWindow.reset();
    ReleaseBuffers();
    FAllocator.FreeAll();
  }

  void FireError() {
    if (OnError) {
      OnError(this);
    }
  }
  // Inside a catch block: fires OnError unless Error() already did.
  void FireErrorUnlessReported() {
    try {
      throw;
    } catch (const TError&) {
    } catch (const std::exception& e) {
      FErrorText = e.what();
      FErrorRaised = tDeviceOwnWork != this;
      FireError();
    } catch (...) {
      FireError();
    }
  }
  // A buffer handler's body: After runs however Op ends, once OnError has
  // fired for a failure, which then goes on.
  template <class TOp, class TAfter>
  void RunHandler(TOp&& Op, TAfter&& After) {
    try {
      Op();
    } catch (...) {
      FireErrorUnlessReported();
      After();
      throw;
    }
    After();
  }
  // Runs Op as the device's own work, which no caller waits on.
  template <class TOp>
  void OwnWork(TOp&& Op) {
    struct TRestore {
      const void* Saved;
      ~TRestore() { tDeviceOwnWork = Saved; }
    } restore{tDeviceOwnWork};
    tDeviceOwnWork = this;
    Op();
  }
  std::string DriverText(const char* Call, platform::MMRESULT Err) {
    std::string text;
    if (!FDriver.GetErrorText || FDriver.GetErrorText(Err, text) != platform::MMSYSERR_NOERROR) {
      text = "Specified error number is out of range (unknown error)";
    }
    return std::string(Call) + "\n\r" + text;
  }
  // The driver's answer to a format query: why a device would not open.
  platform::MMRESULT FormatQueryResult(int32_t DeviceID, const WAVEFORMATEX* F) {
    if (DeviceID < -1 || DeviceID >= static_cast<int64_t>(FNumDevs)) {
      return platform::MMSYSERR_BADDEVICEID;
    }
    if (!F || !FDriver.Open) {
      return platform::WAVERR_BADFORMAT;
    }
    return FDriver.Open(nullptr, DeviceID, F, nullptr, 0, platform::WAVE_FORMAT_QUERY);
  }
  [[noreturn]] void DriverError(const char* Call, platform::MMRESULT Err) {
    Error(DriverText(Call, Err));
    throw TError(Call); // not reached: Error raises
  }
  // Raises unless Takes (the device takes the format): the driver's failure
  // of Call where the device is missing or busy, else Refused.
  void CheckFormatTaken(bool Takes, const char* Call, const char* Refused) {
    if (Takes) {
      return;
    }
    platform::MMRESULT why = FormatQueryResult(FDeviceID, this->GetWaveFormat());
    if (why != platform::WAVERR_BADFORMAT) {
      Check(Call, why);
    }
    Error(Refused);
  }
  // Raises the driver's failure of Call unless R says it succeeded.
  void Check(const char* Call, platform::MMRESULT R) {
    if (R != platform::MMSYSERR_NOERROR) {
      DriverError(Call, R);
    }
  }
  // A driver failure noted while a lock is held and raised by Raise once it
  // is let go: OnError never runs under a lock of ours, so that its handler
  // may stop or close the device.
  struct TDriverFailure {
    const char* Call = nullptr;
    platform::MMRESULT Result = platform::MMSYSERR_NOERROR;
    // Notes R for C; true when the call succeeded.
    bool Ok(const char* C, platform::MMRESULT R) {
      if (R == platform::MMSYSERR_NOERROR) {
        return true;
      }
      Call = C;
      Result = R;
      return false;
    }
  };
  void Raise(const TDriverFailure& F) {
    if (F.Call) {
      DriverError(F.Call, F.Result);
    }
  }
  // Runs Op; on a failure OnError has fired once, the device is closed and
  // the failure goes on to the caller. Prepare (may be empty) sets the state
  // the close starts from; Closed: the state ends Close whatever the close did.
  template <class TOp, class TPrepare>
  void CloseOnFailure(TOp&& Op, TPrepare&& Prepare, bool Closed) {
    try {
      Op();
    } catch (...) {
      FireErrorUnlessReported();
      Prepare();
      CloseDevice();
      if (Closed) {
        FState.SetPublic(ds::Close);
      }
      throw;
    }
  }
  template <class TOp>
  void CloseOnFailure(TOp&& Op) {
    CloseOnFailure(
        std::forward<TOp>(Op), [] {}, false);
  }

  // Waits up to Rounds of 10 ms for Done. Pump: keep the main thread's
  // messages flowing meanwhile (a handler may be waiting for one).
  static bool WaitFor(const std::function<bool()>& Done, int Rounds, bool Pump) {
    if (Pump) {
      return platform::MainThread::WaitUntil(Done, std::chrono::milliseconds(Rounds * 10));
    }
    for (int i = 0; i < Rounds && !Done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Done();
  }

  enum class TWalk { Open, Close, Start, Pause, Restart, Stop, Reset, Looped };
  // The chain walk of the sound component, marked as ours.
  void Walk(TWalk Op) {
    ++FWalking;
    struct TUnmark {
      std::atomic<int>& C;
      ~TUnmark() { --C; }
    } unmark{FWalking};
    switch (Op) {
    case TWalk::Open:
      this->TMMCustomSoundComponent::Open();
      break;
    case TWalk::Close:
      this->TMMCustomSoundComponent::Close();
      break;
    case TWalk::Start:
      this->TMMCustomSoundComponent::Start();
      break;
    case TWalk::Pause:
      this->TMMCustomSoundComponent::Pause();
      break;
    case TWalk::Restart:
      this->TMMCustomSoundComponent::Restart();
      break;
    case TWalk::Stop:
      this->TMMCustomSoundComponent::Stop();
      break;
    case TWalk::Reset:
      this->TMMCustomSoundComponent::Reset();
      break;
    case TWalk::Looped:
      this->TMMCustomSoundComponent::Looped();
      break;
    }
  }

  // Starts the cmThread worker; raises when it does not come up.
  void StartThread(TMMWaveThread::THandler Handler, TMMWaveThread::TFailed Failed,
                   bool DrainOnQuit) {
    FThread =
        std::make_unique<TMMWaveThread>(this, std::move(Handler), std::move(Failed), DrainOnQuit);
    FThread->Resume();
    if (!FThread->Ready.Wait(kThreadWait)) {
      Error(std::string(FCalls) + ":\n\rCould not create thread");
    }
  }
  void StopThread() {
    // Taken first: a message handled while the main thread waits may close
    // the device, and with it stop the thread, once more.
    std::unique_ptr<TMMWaveThread> thread = std::move(FThread);
    if (!thread) {
      return;
    }
    if (!thread->Failed()) {
      thread->SetQuit();
      thread->Ready.Wait(kThreadWait);
    }
    thread->WaitFor();
  }

  // A header with Size bytes of data from the pool; raises when there is no memory.
  ChainHeader* NewHeader(uint32_t Size) {
    void* block = FAllocator.Acquire(GHND, static_cast<uint32_t>(sizeof(ChainHeader)) + Size);
    if (!block) {
      Error("Unable to allocate memory for wave header");
    }
    auto* hdr = static_cast<ChainHeader*>(block);
    *hdr = ChainHeader{};
    hdr->lpData = HeaderData(hdr);
    return hdr;
  }
  void ReleaseBuffers() {
    for (ChainHeader*& h : FHeaders) {
      void* p = h;
      FAllocator.Release(p);
      h = nullptr;
    }
    FHeaders.clear();
  }

  // The driver's position in samples (0 without a handle or format). With
  // Failed (under a lock) a failure is noted there instead of raised.
  int64_t DriverPosition(const char* Call, TDriverFailure* Failed = nullptr) {
    const WAVEFORMATEX* f = this->GetWaveFormat();
    THandle h = FHandle.load();
    if (!f || !h) {
      return 0;
    }
    platform::MMTIME t;
    t.wType = platform::TIME_SAMPLES;
    platform::MMRESULT r = FDriver.GetPosition(h, &t);
    if (r == platform::MMSYSERR_NOERROR && t.wType == platform::TIME_SAMPLES) {
      return t.u.sample;
    }
    t.wType = platform::TIME_BYTES;
    r = FDriver.GetPosition(h, &t);
    if (Failed) {
      return Failed->Ok(Call, r) ? wioBytesToSamples(f, t.u.cb) : 0;
    }
    Check(Call, r);
    return wioBytesToSamples(f, t.u.cb);
  }
  // The driver's sample counter wraps: a position that falls back far is
  // counted as one more turn of the last one's width.
  void TrackPosition(int64_t Pos) {
    int64_t last = FLastPosition.load();
    if (Pos > 0 && last - Pos >= 65535) {
      FWrapBase = last | 0xFFFFF;
      ++FWrapCount;
    }
    FLastPosition = Pos;
  }
  void ResetPosition() {
    FLastPosition = 0;
    FWrapCount = 0;
    FWrapBase = 0;
  }
  int64_t WrappedSamples() const { return FWrapCount.load() * FWrapBase.load(); }
  // Samples in TimeFormat units.
  int64_t SamplesToTimeFormat(int64_t Samples) const {
    const WAVEFORMATEX* f = this->GetWaveFormat();
    switch (FTimeFormat) {
    case TMMTimeFormats::tfMillisecond:
      return wioSamplesToTime64(f, Samples);
    case TMMTimeFormats::tfByte:
      return wioSamplesToBytes64(f, Samples);
    case TMMTimeFormats::tfSample:
      break;
    }
    return Samples;
  }

  std::string FErrorText;
  bool FErrorRaised = true;
  const char* FKind;
  const char* FCalls;
  const char* FNoDevice;
  TDriver FDriver;
  std::atomic<THandle> FHandle{nullptr};
  TMMDeviceState FState;

  uint32_t FNumDevs = 0;
  bool FValidDevice = false;
  TMMDeviceId FDeviceID = 0;
  std::string FProductName;
  int32_t FNumBuffers = 10;
  TMMCBMode FCallBackMode = TMMCBMode::cmWindow;
  TMMTimeFormats FTimeFormat = TMMTimeFormats::tfByte;
  TThreadPriority FPriority = TThreadPriority::tpHigher;

  TMMAllocator FAllocator;
  std::vector<ChainHeader*> FHeaders;

  // Orders the stop and the buffer ring against the handlers.
  std::mutex FLock;
  int32_t FNextBuffer = 0;
  std::atomic<int32_t> FQueued{0};          // buffers the driver holds
  std::atomic<int32_t> FRunningHandlers{0}; // handlers between entry and AfterHandler
  std::atomic<int64_t> FLastPosition{0};
  std::atomic<int64_t> FWrapCount{0};
  std::atomic<int64_t> FWrapBase{0};
  std::atomic<int> FWalking{0};

  std::unique_ptr<platform::TMessageTarget> FWindow;
  std::unique_ptr<TMMWaveThread> FThread;
};

} // namespace brimla::audio
