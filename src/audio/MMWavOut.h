// Wave output: plays on a sound-card output through a driver table. It pulls
// every buffer from its input (or its OnBufferLoad handler) and, once the
// device has played a buffer, pushes it on down its chain.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/MMDSPObj.h"
#include "audio/MMWavIn.h" // TThreadPriority, TMMEvent
#include "platform/MessageTarget.h"
#include "platform/WaveDriver.h"

namespace brimla::audio {

class EMMWaveOutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The state byte.
constexpr uint8_t wosClose = 1;
constexpr uint8_t wosOpen = 2;
constexpr uint8_t wosPlay = 4;
constexpr uint8_t wosPause = 8;

// Messages of the hidden window.
constexpr uint32_t MM_WOM_DONE = 0x3BD;
constexpr uint32_t MM_WOM_STOP = 0x8001;   // the stop a done handler asks for
constexpr uint32_t MM_WOM_THREAD = 0x8004; // a done handler on the worker failed

// The abstract base of wave outputs: eight operations beyond the sound component's.
class TMMCustomWaveOutComponent : public TMMCustomSoundComponent {
public:
  using TMMCustomSoundComponent::TMMCustomSoundComponent;
  virtual int64_t Position64() = 0;
  virtual void OpenDevice() = 0;
  virtual void CloseDevice() = 0;
  // Fills the buffers again after a change of position upstream.
  virtual void Flush() = 0;
  virtual void StartDevice() = 0;
  virtual void PauseDevice() = 0;
  virtual void RestartDevice() = 0;
  virtual void StopDevice() = 0;
};

class TMMWaveOut;

// The cmThread worker: runs the done handler for the buffers the driver returns.
class TMMWaveOutThread : public TMMDSPThread {
public:
  explicit TMMWaveOutThread(TMMWaveOut* Owner);
  void PostDone(uint64_t Generation, ChainHeader* H);
  // Drops the done notifications not yet handled.
  void Flush();
  void SetQuit();
  TMMEvent Ready;
  bool Failed() const { return FFailed.load(); }

protected:
  void Execute() override;

private:
  struct TMsg {
    uint64_t Generation;
    ChainHeader* Header;
  };
  TMMWaveOut* FWaveOut;
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TMsg> FQueue;
  bool FQuit = false;
  std::atomic<bool> FFailed{false};
};

class TMMWaveOut : public TMMCustomWaveOutComponent {
public:
  // ALSA's playback driver.
  explicit TMMWaveOut(std::string Name = {});
  // A driver table of the caller's (tests, benchmarks).
  TMMWaveOut(platform::TWaveOutDriver Driver, std::string Name = {});
  ~TMMWaveOut() override;

  TMMLinkInfo LinkInfo() const override { return {true, true}; }

  int64_t Position64() override;
  void OpenDevice() override;
  void CloseDevice() override;
  void Flush() override;
  void StartDevice() override;
  void PauseDevice() override;
  void RestartDevice() override;
  void StopDevice() override;
  virtual void Error(const std::string& Text);

  // Device properties.
  void SetNumBuffers(int32_t Value) override;
  int32_t GetNumBuffers() const override { return FNumBuffers; }
  void SetDeviceID(TMMDeviceId Value) override;
  TMMDeviceId GetDeviceID() const override { return FDeviceID; }
  void SetProductName(const std::string&) override {}
  std::string GetProductName() const override { return FProductName; }
  void SetCallBackMode(TMMCBMode Value) override;
  TMMCBMode GetCallBackMode() const override { return FCallBackMode; }
  void SetBufferSize(int32_t Size) override;
  void SetWaveFormat(const WAVEFORMATEX* Format) override;

  TMMTimeFormats GetTimeFormat() const { return FTimeFormat; }
  void SetTimeFormat(TMMTimeFormats Value) { FTimeFormat = Value; }
  bool GetLooping() const { return FLooping; }
  void SetLooping(bool Value);
  uint16_t GetLoopCount() const { return FLoopCount; }
  void SetLoopCount(uint16_t Value);
  // Kept for the windows; a busy cursor is theirs to show.
  bool GetShowHourGlass() const { return FShowHourGlass; }
  void SetShowHourGlass(bool Value) { FShowHourGlass = Value; }
  bool GetMapped() const { return FMapped; }
  void SetMapped(bool Value) { FMapped = Value; }
  TThreadPriority GetPriority() const { return FPriority; }
  void SetPriority(TThreadPriority Value) { FPriority = Value; }

  // Chain operations run the device.
  void Open() override;
  void Close() override;
  void Start() override;
  void Pause() override;
  void Restart() override;
  void Stop() override;
  // A wave output plays only what it pulls.
  void BufferReady(ChainHeader*) override {}

  uint8_t State() const { return FState.load(); }
  uint32_t NumDevs() const { return FNumDevs; }
  // The product name of output device N; "" when N is out of range.
  std::string DeviceProductName(TMMDeviceId N);
  bool CanPlayFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* Format);
  // Bytes the device has played since the start.
  int64_t PlayedBytes();
  // Underruns the driver recovered from while this device was (last) open.
  uint64_t Underruns() const;
  // True while this device carries a control operation along its chain.
  bool InChainWalk() const { return FWalking.load() > 0; }
  // Done handlers wait (their buffers are filled again by the next Flush):
  // lets an owner move the source while the device is paused.
  void HoldHandlers();
  void SetDriver(platform::TWaveOutDriver Driver);
  const platform::TWaveOutDriver& Driver() const { return FDriver; }

  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnLooping, OnError;
  TMMBufferEvent OnBufferFilled;

private:
  friend class TMMWaveOutThread;
  static void WaveOutCallback(platform::HWAVEOUT Device, platform::UINT Msg, uintptr_t Instance,
                              uintptr_t Param1, uintptr_t Param2);
  void WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
  void DriverReady();
  // Runs the done handler for a notification of the given generation.
  void HandleDone(uint64_t Generation, ChainHeader* H);
  void DoneHandler(ChainHeader* H);
  void AfterHandler();
  void HandlerFailed(const std::string& Text);
  int64_t Fill(ChainHeader* H);
  void Send(ChainHeader* H);
  // Fills and sends up to NumBuffers buffers; returns how many went out.
  int SendBuffers(bool Acquire);
  void StopProper();
  std::string DriverText(const char* Call, platform::MMRESULT Err);
  [[noreturn]] void DriverError(const char* Call, platform::MMRESULT Err);
  void FireError();
  // Inside a catch block: fires OnError unless Error() already did.
  void FireErrorUnlessReported();
  int64_t DevicePosition();
  void TrackPosition();
  bool WaitFor(const std::function<bool()>& Done, int Rounds);
  void StopThread();
  void ReleaseBuffers();
  void ResetCounters();
  enum class TWalk { Open, Close, Start, Pause, Restart, Stop, Reset, Looped };
  // The chain walk of the sound component, marked as ours.
  void Walk(TWalk Op);

  platform::TWaveOutDriver FDriver;
  std::atomic<platform::HWAVEOUT> FHandle{nullptr};
  std::atomic<uint8_t> FState{wosClose};

  uint32_t FNumDevs = 0;
  bool FValidDevice = false;
  TMMDeviceId FDeviceID = 0;
  std::string FProductName;
  int32_t FNumBuffers = 10;
  TMMCBMode FCallBackMode = TMMCBMode::cmWindow;
  TMMTimeFormats FTimeFormat = TMMTimeFormats::tfByte;
  bool FLooping = false;
  uint16_t FLoopCount = 0;
  bool FShowHourGlass = true;
  bool FMapped = false;
  TThreadPriority FPriority = TThreadPriority::tpHigher;

  TMMAllocator FAllocator;
  std::vector<ChainHeader*> FHeaders;

  // FLock guards the queued count, the played-byte total and the
  // pause/stop transitions against the done handlers.
  std::mutex FLock;
  std::atomic<int32_t> FQueued{0};
  std::atomic<int32_t> FRunningHandlers{0};
  std::atomic<int32_t> FPendingDone{0}; // notifications posted, not yet handled
  std::atomic<uint64_t> FGeneration{0}; // notifications of older ones are dropped
  // Orders the driver's notifications against a change of generation. Never
  // held while calling the driver, so the driver may notify under its own lock.
  std::mutex FCbLock;
  std::atomic<bool> FMoreBuffers{false};  // the last fill gave data and said more follows
  std::atomic<bool> FFillSaidMore{false}; // the last fill's own answer
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FClosePending{false};
  std::atomic<bool> FFlushing{false};
  std::atomic<bool> FHeld{false};
  std::atomic<bool> FStopPosted{false};
  std::atomic<bool> FDeferredStop{false};
  std::atomic<int32_t> FLoopsRemaining{0};
  int64_t FPlayedBytes = 0;
  int32_t FNextBuffer = 0;
  uint64_t FPlayback = 0; // counts the starts; tags the stop a handler posts
  // Position bookkeeping in samples.
  std::atomic<int64_t> FLastPosition{0};
  std::atomic<int64_t> FWrapCount{0};
  std::atomic<int64_t> FWrapBase{0};
  std::atomic<int64_t> FPauseOffset{0};
  std::atomic<int64_t> FLoopOffset{0};
  int64_t FStopPosition = 0;
  uint64_t FLastUnderruns = 0;
  std::atomic<int> FWalking{0};
  std::string FThreadFailure; // the worker's failure, for the main thread

  std::unique_ptr<platform::TMessageTarget> FWindow;
  std::unique_ptr<TMMWaveOutThread> FThread;
};

} // namespace brimla::audio
