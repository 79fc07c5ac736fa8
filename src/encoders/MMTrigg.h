// The conversion pump: a sound component without a device that gives a file
// to file chain its clock. A worker thread loads one buffer from the input and
// pushes it to the output, again and again, until the input runs dry; then the
// pump stops itself on the main thread so that every component can finish.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "audio/MMDSPObj.h"
#include "encoders/ErrorEvent.h"
#include "platform/MessageTarget.h"

namespace brimla::encoders {

using audio::ChainHeader;
using audio::TMMBufferEvent;
using audio::TNotifyEvent;

class EMMTriggerError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using TMMErrorEvent = std::function<void(audio::TMMDSPComponent* Sender, bool& Handled)>;

class TMMTriggerThread;

class TMMTrigger : public audio::TMMPumpComponent {
public:
  static constexpr uint32_t StopMessage = 0x8001; // WM_APP + 1
  static constexpr uint32_t FailedMessage = 0x8003;

  explicit TMMTrigger(std::string Name = "Trigger");
  ~TMMTrigger() override;

  void SetWaveFormat(const audio::WAVEFORMATEX* Format) override;
  int32_t GetBufferSize() const override;
  void SetBufferSize(int32_t Size) override;
  void Open() override;
  void Close() override;
  void Start() override;
  void Pause() override;
  void Restart() override;
  void Stop() override;
  void BufferReady(ChainHeader* lpWaveHdr) override;
  void BufferLoad(ChainHeader* lpWaveHdr, bool& MoreBuffers) override;

  [[noreturn]] virtual void Error(const std::string& Text);

  int32_t Interval() const { return FInterval.load(); }
  void SetInterval(int32_t Value) { FInterval = Value < 0 ? 0 : Value; }
  audio::TMMTimeFormats TimeFormat = audio::TMMTimeFormats::tfByte;
  // Bytes pumped since the last Start.
  int32_t Position() const;
  bool IsOpened() const { return FOpenedState.load(); }
  bool IsStarted() const { return FStartedState.load(); }
  bool IsPaused() const { return FPausedState.load(); }

  TNotifyEvent OnError;
  TMMErrorEvent OnErrorEx;
  // Main thread: a failure no caller could be told of, with the exception's
  // text: a buffer step on the worker (the pump then closes) or a stop the
  // pump posted to itself. The owner shows it; unset, it is dropped.
  TErrorEvent OnFailure;
  TNotifyEvent OnOpen, OnStart, OnPause, OnRestart, OnStop, OnClose;
  TMMBufferEvent OnBufferFilled;

private:
  friend class TMMTriggerThread;
  int32_t Load();
  void PumpOneBuffer();
  void StartWorker();
  void StopWorker();
  void HandleMessage(uint32_t Msg);
  void Failed(const std::string& Text);
  void SignalPump();

  // Device state.
  std::atomic<bool> FOpenedState{false};
  std::atomic<bool> FStartedState{false};
  std::atomic<bool> FPausedState{false};

  std::unique_ptr<platform::TMessageTarget> FWindow;
  audio::TMMAllocator FAllocator;
  ChainHeader* FHeader = nullptr;
  // FBusy (steps in flight), FStopPending and FStopping change together under FLock.
  std::atomic<int32_t> FBusy{0};
  std::atomic<bool> FThreadFailed{false};
  std::string FFailText; // the worker's failure, under FLock until posted
  std::atomic<bool> FStopPending{false};
  bool FClosePending = false;
  std::atomic<bool> FStopping{false};
  bool FClosing = false;
  std::atomic<bool> FMoreData{false};
  int32_t FPosition = 0;
  std::atomic<int32_t> FInterval{0};
  mutable std::mutex FLock;

  // The worker's events: pump, terminate, done (auto-reset), and suspension.
  std::mutex FEventLock;
  std::condition_variable FEventCond;
  bool FPumpEvent = false;
  bool FTerminateEvent = false;
  bool FThreadDoneEvent = false;
  bool FSuspended = false;
  std::unique_ptr<TMMTriggerThread> FThread;
};

} // namespace brimla::encoders
