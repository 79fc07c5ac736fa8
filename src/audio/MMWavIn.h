// Wave input: captures from a sound-card input through a driver table and
// pushes each filled buffer down its chain. TMMCustomWaveIn holds all of the
// behaviour; TMMWaveIn binds it to the ALSA driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "audio/MMWaveDevice.h"

namespace brimla::audio {

class EMMWaveInError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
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

using TMMWaveInDevice = TMMWaveDevice<TMMCustomSoundComponent, platform::TWaveInDriver,
                                      platform::HWAVEIN, platform::WAVEINCAPS, EMMWaveInError>;

class TMMCustomWaveIn : public TMMWaveInDevice {
public:
  explicit TMMCustomWaveIn(std::string Name = {});
  ~TMMCustomWaveIn() override;

  TMMLinkInfo LinkInfo() const override { return {false, true}; }

  // How long an open, a stop or a close waits for the driver (its notice, its
  // buffers) before it reports the failure; the destructor waits in rounds
  // of it for a handler still running.
  static constexpr std::chrono::milliseconds kDriverWait{1000};

  // Operations appended to the sound component's slots.
  virtual void InitDriver() = 0;
  virtual void OpenDevice();
  void CloseDevice() override;
  virtual void StartDevice();
  virtual void PauseDevice();
  virtual void RestartDevice();
  virtual void StopDevice();

  void SetWaveFormat(const WAVEFORMATEX* Format) override;

  void SetMode(TMMMode Value);
  TMMMode GetMode() const { return FMode; }
  void SetBitLength(TMMBits Value);
  TMMBits GetBitLength() const { return FBitLength; }
  void SetSampleRate(int32_t Value);
  int32_t GetSampleRate() const { return FSampleRate; }
  void SetTimeFormat(TMMTimeFormats Value);
  void SetMaxRecordTime(int64_t Value);
  int64_t GetMaxRecordTime() const { return FMaxRecordTime; }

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
  bool CanRecordFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* Format);
  // Overruns the driver recovered from while this device was (last) open.
  uint64_t Overruns() const;
  // Before CloseDevice or a stop, while recording: the device's stream goes
  // on to the next open of the same device and format (see the driver's
  // KeepStream); AtOnce, nothing more is delivered from now. False where the
  // driver cannot (nothing changes).
  bool KeepStreamOnClose(bool AtOnce);
  // Buffers come back together once they hold Ms of audio (the driver's
  // SetBatch), now and at each open; 0: each once it is full. For an owner
  // whose buffers nobody watches as they come.
  void SetDeliveryBatch(uint32_t Ms);

private:
  static void WaveInCallback(platform::HWAVEIN Device, platform::UINT Msg, uintptr_t Instance,
                             uintptr_t Param1, uintptr_t Param2);
  void WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) override;
  void Dispatch(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
  // The open past its checks: the window, the worker, the driver, the chain
  // and the buffers.
  void OpenDriver();
  // Resets the counters and queues every buffer for a start.
  void StartBuffers();
  void DataHandler(platform::HWAVEIN Device, ChainHeader* H);
  void AfterHandler(); // running handlers -1; posts the deferred stop when due
  void RebuildFormat();
  int64_t CalcByteLimit() const;
  int64_t GetDevicePosition();
  bool WaitDriver(const std::function<bool()>& Done); // false: it did not come
  bool WaitState(uint8_t Bit, bool Set);
  template <class T>
  void SetFormatPart(T& Part, T Value);
  // Hands H to the driver; its answer (H stays ours unless it succeeded).
  platform::MMRESULT QueueBuffer(ChainHeader* H);

  TMMMode FMode = TMMMode::mMono;
  TMMBits FBitLength = TMMBits::b8Bit;
  int32_t FSampleRate = 11025;
  int64_t FMaxRecordTime = -1;

  // The data handler may run on the worker thread while the device
  // operations run on the main thread; FLock orders the stop.
  int64_t FBytesDelivered = 0;
  int64_t FByteLimit = INT32_MAX;
  uint64_t FRecording = 0; // counts the starts; tags the deferred stop
  uint64_t FLastOverruns = 0;
  uint32_t FBatchMs = 0;

  // Returned buffers waiting for the main thread (cmWindow); one window
  // message drains them all, so a burst costs one wake-up.
  std::mutex FDataLock;
  std::deque<std::pair<platform::HWAVEIN, ChainHeader*>> FDataQueue;
  bool FDataPosted = false;
  void DrainData();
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
