// Wave output: plays on a sound-card output through a driver table. It pulls
// every buffer from its input (or its OnBufferLoad handler) and, once the
// device has played a buffer, pushes it on down its chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "audio/MMWavIn.h" // kept: users of the output rely on its names
#include "audio/MMWaveDevice.h"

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
  // CloseDevice: declared by the device base, for both directions.
  // Fills the buffers again after a change of position upstream.
  virtual void Flush() = 0;
  virtual void StartDevice() = 0;
  virtual void PauseDevice() = 0;
  virtual void RestartDevice() = 0;
  virtual void StopDevice() = 0;
};

using TMMWaveOutDevice = TMMWaveDevice<TMMCustomWaveOutComponent, platform::TWaveOutDriver,
                                       platform::HWAVEOUT, platform::WAVEOUTCAPS, EMMWaveOutError>;

class TMMWaveOut : public TMMWaveOutDevice {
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

  void SetWaveFormat(const WAVEFORMATEX* Format) override;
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

  // Chain operations run the device.
  void Open() override { OpenDevice(); }
  void Close() override { CloseDevice(); }
  void Start() override { StartDevice(); }
  void Pause() override { PauseDevice(); }
  void Restart() override { RestartDevice(); }
  void Stop() override { StopDevice(); }
  // A wave output plays only what it pulls.
  void BufferReady(ChainHeader*) override {}

  bool CanPlayFormat(TMMDeviceId DeviceID, const WAVEFORMATEX* Format);
  // Bytes the device has played since the start.
  int64_t PlayedBytes();
  // Underruns the driver recovered from while this device was (last) open.
  uint64_t Underruns() const;
  // Done handlers wait (their buffers are filled again by the next Flush):
  // lets an owner move the source while the device is paused. Raises when a
  // handler outwaits the hold, and the device closes once it has ended.
  void HoldHandlers();

  TNotifyEvent OnLooping;
  TMMBufferEvent OnBufferFilled;

private:
  static void WaveOutCallback(platform::HWAVEOUT Device, platform::UINT Msg, uintptr_t Instance,
                              uintptr_t Param1, uintptr_t Param2);
  void WindowProc(uint32_t Msg, uintptr_t WParam, intptr_t LParam) override;
  void Dispatch(uint32_t Msg, uintptr_t WParam, intptr_t LParam);
  // The open past its checks: the window, the chain, the worker, the driver.
  void OpenDriver();
  // Drops the done notifications posted so far.
  void NewGeneration();
  // Runs the done handler for a notification of the given generation.
  void HandleDone(uint64_t Generation, ChainHeader* H);
  void DoneHandler(ChainHeader* H);
  void AfterHandler();
  int64_t Fill(ChainHeader* H);
  void Send(ChainHeader* H);
  // Fills and sends up to NumBuffers buffers; returns how many went out.
  int SendBuffers(bool Acquire);
  void StopProper();
  int64_t DevicePosition(TDriverFailure* Failed = nullptr);
  // Waits on the main thread with its messages flowing, elsewhere by sleeping.
  bool WaitFor(const std::function<bool()>& Done, int Rounds);
  void ResetCounters();

  bool FLooping = false;
  uint16_t FLoopCount = 0;
  bool FShowHourGlass = true;
  bool FMapped = false;

  // FLock guards the queued count, the played-byte total and the
  // pause/stop transitions against the done handlers.
  std::atomic<int32_t> FPendingDone{0}; // notifications posted, not yet handled
  std::atomic<uint64_t> FGeneration{0}; // notifications of older ones are dropped
  // Orders the driver's notifications against a change of generation. Never
  // held while calling the driver, so the driver may notify under its own lock.
  std::mutex FCbLock;
  std::atomic<int32_t> FLoopsRemaining{0};
  int64_t FPlayedBytes = 0;
  uint64_t FPlayback = 0; // counts the starts; tags the stop a handler posts
  // Position bookkeeping in samples, beyond the driver's wrapping counter.
  std::atomic<int64_t> FPauseOffset{0};
  std::atomic<int64_t> FLoopOffset{0};
  int64_t FStopPosition = 0;
  uint64_t FLastUnderruns = 0;
};

} // namespace brimla::audio
