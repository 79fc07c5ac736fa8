// Wave input: captures from a sound-card input through a driver table and
// pushes each filled buffer down its chain. TMMCustomWaveIn holds all of the
// behaviour; TMMWaveIn binds it to the ALSA driver.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/MMDSPObj.h"
#include "platform/MessageTarget.h"
#include "platform/WaveDriver.h"

namespace brimla::audio {

class EMMWaveInError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// The state byte.
constexpr uint8_t wisClose = 1;
constexpr uint8_t wisOpen = 2;
constexpr uint8_t wisRecord = 4;
constexpr uint8_t wisPause = 8;

// Messages of the hidden window.
constexpr uint32_t MM_WIM_OPEN = 0x3BE;
constexpr uint32_t MM_WIM_CLOSE = 0x3BF;
constexpr uint32_t MM_WIM_DATA = 0x3C0;
constexpr uint32_t MM_WIM_STOP = 0x8002;   // deferred stop
constexpr uint32_t MM_WIM_FAILED = 0x8003; // the device failed while recording
constexpr uint32_t MM_WIM_THREAD = 0x8004; // the worker thread ended on an exception

class TMMCustomWaveIn;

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

// The cmThread worker: runs the data handler for the notifications posted to it.
class TMMWaveInThread : public TMMDSPThread {
public:
  explicit TMMWaveInThread(TMMCustomWaveIn* Owner);
  void PostData(platform::HWAVEIN Device, ChainHeader* H);
  void SetQuit();
  TMMEvent Ready;
  bool Failed() const { return FFailed.load(); }

protected:
  void Execute() override;

private:
  struct TMsg {
    platform::HWAVEIN Device;
    ChainHeader* Header;
  };
  TMMCustomWaveIn* FWaveIn;
  std::mutex FLock;
  std::condition_variable FCond;
  std::deque<TMsg> FQueue;
  bool FQuit = false;
  std::atomic<bool> FFailed{false};
};

class TMMCustomWaveIn : public TMMCustomSoundComponent {
public:
  explicit TMMCustomWaveIn(std::string Name = {});
  ~TMMCustomWaveIn() override;

  TMMLinkInfo LinkInfo() const override { return {false, true}; }

  // Operations appended to the sound component's slots.
  virtual void InitDriver() = 0;
  virtual void Error(const std::string& Text);
  virtual void OpenDevice();
  virtual void CloseDevice();
  virtual void StartDevice();
  virtual void PauseDevice();
  virtual void RestartDevice();
  virtual void StopDevice();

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

  void SetMode(TMMMode Value);
  TMMMode GetMode() const { return FMode; }
  void SetBitLength(TMMBits Value);
  TMMBits GetBitLength() const { return FBitLength; }
  void SetSampleRate(int32_t Value);
  int32_t GetSampleRate() const { return FSampleRate; }
  void SetTimeFormat(TMMTimeFormats Value);
  TMMTimeFormats GetTimeFormat() const { return FTimeFormat; }
  void SetMaxRecordTime(int64_t Value);
  int64_t GetMaxRecordTime() const { return FMaxRecordTime; }
  void SetPriority(TThreadPriority Value);
  TThreadPriority GetPriority() const { return FPriority; }

  // Chain operations.
  void Open() override;
  void Close() override;
  void Start() override;
  void Pause() override;
  void Restart() override;
  void Stop() override;
  void BufferReady(ChainHeader* lpWaveHdr) override;

  // Recording position in TimeFormat units.
  int64_t Position();
  uint8_t State() const { return FState.load(); }
  // The product name of input device N; "" when N is out of range or the query fails.
  std::string DeviceProductName(TMMDeviceId N);
  bool CanRecordFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* Format);
  uint32_t NumDevs() const { return FNumDevs; }
  // Overruns the driver recovered from while this device was (last) open.
  uint64_t Overruns() const;
  // True while this device carries a control operation along its chain, so
  // that a component reached by the walk can tell it from a direct call.
  bool InChainWalk() const { return FWalking.load() > 0; }
  // The driver table in use; replacing it is refused while open.
  void SetDriver(platform::TWaveInDriver Driver);
  const platform::TWaveInDriver& Driver() const { return FDriver; }

  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose, OnError;

protected:
  // Reads the device count and the selected device's capabilities; called
  // once the driver table is filled.
  void DriverReady();
  platform::TWaveInDriver FDriver;

private:
  friend class TMMWaveInThread;
  static void WaveInCallback(platform::HWAVEIN Device, platform::UINT Msg, uintptr_t Instance,
                             uintptr_t Param1, uintptr_t Param2);
  void WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
  void DataHandler(platform::HWAVEIN Device, ChainHeader* H);
  void AfterHandler(); // running handlers -1; posts the deferred stop when due
  std::string DriverText(const char* Call, platform::MMRESULT Err);
  [[noreturn]] void DriverError(const char* Call, platform::MMRESULT Err);
  void FireError();
  // Inside a catch block: fires OnError unless Error() already did.
  void FireErrorUnlessReported();
  void RebuildFormat();
  int64_t CalcByteLimit() const;
  int64_t GetDevicePosition();
  bool WaitState(uint8_t Bit, bool Set);
  bool WaitQueuedEmpty(); // false: the driver still holds buffers
  void QueueBuffer(ChainHeader* H);
  void StopThread();
  void ReleaseBuffers();

  std::atomic<platform::HWAVEIN> FHandle{nullptr};
  std::atomic<uint8_t> FState{wisClose};

  uint32_t FNumDevs = 0;
  platform::WAVEINCAPS FCaps{};
  bool FValidDevice = false;
  TMMDeviceId FDeviceID = 0;
  std::string FProductName;
  int32_t FNumBuffers = 10;
  TMMCBMode FCallBackMode = TMMCBMode::cmWindow;
  TMMMode FMode = TMMMode::mMono;
  TMMBits FBitLength = TMMBits::b8Bit;
  int32_t FSampleRate = 11025;
  TMMTimeFormats FTimeFormat = TMMTimeFormats::tfByte;
  int64_t FMaxRecordTime = -1;
  TThreadPriority FPriority = TThreadPriority::tpHigher;

  TMMAllocator FAllocator;
  std::vector<ChainHeader*> FHeaders;

  // Counters and flags. The data handler may run on the worker thread while
  // the device operations run on the main thread; FLock orders the stop.
  std::mutex FLock;
  int64_t FBytesDelivered = 0;
  int64_t FByteLimit = INT32_MAX;
  int32_t FNextBuffer = 0;
  uint64_t FRecording = 0; // counts the starts; tags the deferred stop
  std::atomic<int32_t> FQueued{0};
  std::atomic<int32_t> FRunningHandlers{0};
  std::atomic<int64_t> FLastPosition{0};
  std::atomic<int64_t> FWrapCount{0};
  std::atomic<int64_t> FWrapBase{0};
  std::atomic<bool> FStopRequested{false};
  std::atomic<bool> FStopping{false};
  std::atomic<bool> FResetting{false};
  std::atomic<bool> FStopPosted{false}; // a deferred stop is in the queue
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FClosePending{false};
  uint64_t FLastOverruns = 0;
  std::atomic<int> FWalking{0};

  // Returned buffers waiting for the main thread (cmWindow); one window
  // message drains them all, so a burst costs one wake-up.
  std::mutex FDataLock;
  std::deque<std::pair<platform::HWAVEIN, ChainHeader*>> FDataQueue;
  bool FDataPosted = false;
  void DrainData();

  std::unique_ptr<platform::TMessageTarget> FWindow;
  std::unique_ptr<TMMWaveInThread> FThread;
};

// The wave input over the ALSA driver (or a table given for tests and benchmarks).
class TMMWaveIn : public TMMCustomWaveIn {
public:
  explicit TMMWaveIn(std::string Name = {});
  TMMWaveIn(platform::TWaveInDriver Driver, std::string Name = {});
  void InitDriver() override;

private:
  bool FInjected = false;
};

} // namespace brimla::audio
