// The wave recorder: records a sound-card input into one WAVE file through an
// inner chain of its own (wave input -> wave file -> recorder).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/MMDSPObj.h"
#include "audio/MMWavIn.h"
#include "audio/MMWave.h"
#include "audio/MMWaveFile.h"

namespace brimla::audio {

class TMMWaveRecorder : public TMMDSPComponent {
public:
  explicit TMMWaveRecorder(std::string Name = {});
  ~TMMWaveRecorder() override;

  // Publishes Output only.
  TMMLinkInfo LinkInfo() const override { return {false, true}; }

  // Public operations. Start and Stop are also what the inner device's chain
  // walks call on this component; those calls only keep the base flags.
  void Start() override;
  void Stop() override;
  uint8_t State() const { return FWaveIn->State(); }
  int64_t Position();
  void SetPCMFormat(TMMMode Mode, TMMBits BitLength, int32_t SampleRate);

  // Properties: views of the inner components.
  TMMWave& Wave() { return FWaveFile->Wave(); }
  void SetWave(const TMMWave& Value) { FWaveFile->SetWave(Value); }
  int32_t GetBufferSize() const override;
  void SetBufferSize(int32_t Value) override;
  int32_t GetNumBuffers() const { return FWaveIn->GetNumBuffers(); }
  void SetNumBuffers(int32_t Value) { FWaveIn->SetNumBuffers(Value); }
  TMMDeviceId GetDeviceID() const { return FWaveIn->GetDeviceID(); }
  void SetDeviceID(TMMDeviceId Value) { FWaveIn->SetDeviceID(Value); }
  std::string GetProductName() const { return FWaveIn->GetProductName(); }
  TMMCBMode GetCallBackMode() const { return FWaveIn->GetCallBackMode(); }
  void SetCallBackMode(TMMCBMode Value) { FWaveIn->SetCallBackMode(Value); }
  int64_t GetMaxRecordTime() const { return FWaveIn->GetMaxRecordTime(); }
  void SetMaxRecordTime(int64_t Value) { FWaveIn->SetMaxRecordTime(Value); }
  TMMMode GetMode() const { return FWaveIn->GetMode(); }
  void SetMode(TMMMode Value) { FWaveIn->SetMode(Value); }
  TMMBits GetBitLength() const { return FWaveIn->GetBitLength(); }
  void SetBitLength(TMMBits Value) { FWaveIn->SetBitLength(Value); }
  int32_t GetSampleRate() const { return FWaveIn->GetSampleRate(); }
  void SetSampleRate(int32_t Value) { FWaveIn->SetSampleRate(Value); }
  TMMTimeFormats GetTimeFormat() const { return FWaveIn->GetTimeFormat(); }
  void SetTimeFormat(TMMTimeFormats Value);
  bool GetOverwriteExisting() const { return FWaveFile->OverwriteExisting(); }
  void SetOverwriteExisting(bool Value) { FWaveFile->SetOverwriteExisting(Value); }
  std::string GetInputFormat() const;
  // Read-only: changes nothing and raises EMMWaveInError with the text for the user.
  void SetInputFormat(const std::string& Value);

  // The form stream's binary "WaveFormatEx" property: stored only for a
  // format that is present and not PCM.
  bool StoresWaveFormatEx() const;
  std::string WriteWaveFormatEx() const;
  void ReadWaveFormatEx(const std::string& Bytes);

  void SetWaveFormat(const WAVEFORMATEX* Format) override;
  // After the file has written a buffer: keeps its header current.
  void BufferReady(ChainHeader* lpWaveHdr) override;

  // The inner components (the recorder window binds the driver through WaveIn()).
  TMMWaveIn& WaveIn() { return *FWaveIn; }
  TMMWaveFile& WaveFile() { return *FWaveFile; }

  // Moves the recording to FileName while the device keeps capturing. Main
  // thread only, while started. Called from inside OnData (the data event,
  // which fires before the buffer is written): CurrentToNew == true makes the
  // buffer being handled the first of the new file, false makes it the last
  // of the old one. Called anywhere else: the next buffer delivered goes to
  // the new file. The old file is finalised (header sizes right) before the
  // new one gets data. Position counts from the switch. On failure (new file
  // cannot be made, old file cannot be finalised) returns false with the
  // reason in *Error (if given), OnError also fires, and recording goes on
  // into the old file when it is still usable (otherwise the caller stops).
  // Inside OnData with CurrentToNew == false the old file is finalised after
  // the buffer is written: a failure then reaches OnError only.
  bool SwitchFile(const std::string& FileName, bool CurrentToNew, std::string* Error = nullptr);

  // Writes Bytes of Data into the current file ahead of the buffer being
  // handled: inside OnData (after a SwitchFile with CurrentToNew, into the
  // new file), or on the thread that handles the data events between two of
  // them (cmWindow: the main thread), ahead of the next buffer. Buffers the
  // data handler dropped or held back reach a file this way, in order. False
  // when nothing was written (no file, or the write failed: OnError fires and
  // the recording ends as on any failed write).
  bool WriteAhead(const void* Data, uint32_t Bytes);

  // The last failure reported through OnError.
  const std::string& ErrorText() const { return FErrorText; }
  // Why the input device failed in this recording ("" when it did not): the
  // recording ends of it, and the stop event follows.
  const std::string& DeviceErrorText() const { return FDeviceErrorText; }

  TNotifyEvent OnStart, OnStop, OnPause, OnRestart, OnChange;
  // Fires on the main thread once a switch has happened (Wave().FileName()
  // is the new name).
  TNotifyEvent OnFileChanged;
  // A switch failed, or a write or the finalisation of the file failed.
  TNotifyEvent OnError;
  TMMBufferEvent OnData;

private:
  // Moves to the prepared file; Base is the bytes captured before it.
  bool CommitSwitch(int64_t Base, std::string* Error);
  void ReportError(const std::string& Text);
  int64_t BytesToTimeFormat(int64_t Bytes) const;

  std::unique_ptr<TMMWaveFile> FWaveFile;
  std::unique_ptr<TMMWaveIn> FWaveIn;
  int64_t FStartOffset = 0;
  bool FFileChanging = false;
  bool FRecDestroying = false;
  int64_t FBytesSinceUpdate = 0;
  // When the header was last brought up to date with the data synced.
  std::chrono::steady_clock::time_point FLastSync{};
  std::string FErrorText;
  std::string FDeviceErrorText;
  // Bytes the device delivered in this recording (as delivered, before the
  // data handler), before the buffer being handled, and up to the last switch.
  std::atomic<int64_t> FCapturedBytes{0};
  int64_t FCapturedBefore = 0;
  std::atomic<int64_t> FSwitchBase{0};
  // The buffer after whose write a prepared switch is committed.
  ChainHeader* FSwitchAfter = nullptr;
};

} // namespace brimla::audio
