// The wave recorder: records a sound-card input into one WAVE file through an
// inner chain of its own (wave input -> wave file -> recorder).
#pragma once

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
  // Read-only: tells the user so and changes nothing.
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

  TNotifyEvent OnStart, OnStop, OnPause, OnRestart, OnChange;
  TMMBufferEvent OnData;

private:
  std::unique_ptr<TMMWaveFile> FWaveFile;
  std::unique_ptr<TMMWaveIn> FWaveIn;
  int64_t FStartOffset = 0;
  bool FFileChanging = false;
  bool FRecDestroying = false;
  int64_t FBytesSinceUpdate = 0;
};

} // namespace brimla::audio
