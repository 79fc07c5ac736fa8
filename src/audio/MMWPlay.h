// The wave player: plays one WAVE file through an inner chain of its own
// (wave file -> ADPCM decoding stage -> PCM converter -> wave output -> player).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/MMACMCvt.h"
#include "audio/MMDSPObj.h"
#include "audio/MMWavOut.h"
#include "audio/MMWave.h"
#include "audio/MMWaveFile.h"

namespace brimla::audio {

class TMMWavePlayer : public TMMDSPComponent {
public:
  explicit TMMWavePlayer(std::string Name = {});
  // The inner output over a driver table of the caller's (tests, benchmarks).
  TMMWavePlayer(platform::TWaveOutDriver Driver, std::string Name = {});
  ~TMMWavePlayer() override;

  // Publishes Output only.
  TMMLinkInfo LinkInfo() const override { return {false, true}; }

  void SetFileName(const std::string& Name) { Wave().SetFileName(Name); }
  void Play();
  // Also what the inner device's stop walk calls; that call keeps the base flags only.
  void Stop() override;
  uint8_t State() const { return FWaveOut->State(); }
  int64_t Position();
  void SetPosition(int64_t Pos);

  // Properties: views of the inner components.
  TMMWave& Wave() { return FWaveFile->Wave(); }
  void SetWave(const TMMWave& Value) { FWaveFile->SetWave(Value); }
  int32_t GetBufferSize() const override;
  void SetBufferSize(int32_t Value) override;
  int32_t GetNumBuffers() const { return FWaveOut->GetNumBuffers(); }
  void SetNumBuffers(int32_t Value) { FWaveOut->SetNumBuffers(Value); }
  TMMDeviceId GetDeviceID() const { return FWaveOut->GetDeviceID(); }
  void SetDeviceID(TMMDeviceId Value) { FWaveOut->SetDeviceID(Value); }
  std::string GetProductName() const { return FWaveOut->GetProductName(); }
  TMMCBMode GetCallBackMode() const { return FWaveOut->GetCallBackMode(); }
  void SetCallBackMode(TMMCBMode Value) { FWaveOut->SetCallBackMode(Value); }
  bool GetLooping() const { return FWaveOut->GetLooping(); }
  void SetLooping(bool Value) { FWaveOut->SetLooping(Value); }
  uint16_t GetLoopCount() const { return FWaveOut->GetLoopCount(); }
  void SetLoopCount(uint16_t Value) { FWaveOut->SetLoopCount(Value); }
  TMMTimeFormats GetTimeFormat() const { return FWaveOut->GetTimeFormat(); }
  void SetTimeFormat(TMMTimeFormats Value);
  bool GetResetPosition() const { return FResetPosition; }
  void SetResetPosition(bool Value) { FResetPosition = Value; }
  bool GetAutoConvert() const { return FAutoConvert; }
  void SetAutoConvert(bool Value);

  // The inner components.
  TMMWaveOut& WaveOut() { return *FWaveOut; }
  TMMWaveFile& WaveFile() { return *FWaveFile; }
  TMMPCMConverter& Converter() { return *FConverter; }
  TMMPCMConverter& ADPCMStage() { return *FADPCM; }

  TNotifyEvent OnStart, OnStop, OnPause, OnRestart, OnChange;
  TMMBufferEvent OnData;

private:
  void Build(std::unique_ptr<TMMWaveOut> Out);
  bool Playing() const { return (State() & wosPlay) != 0; }

  std::unique_ptr<TMMWaveFile> FWaveFile;
  // Decodes ADPCM files; the system's own PCM recordings pass it unchanged.
  std::unique_ptr<TMMPCMConverter> FADPCM;
  std::unique_ptr<TMMPCMConverter> FConverter;
  std::unique_ptr<TMMWaveOut> FWaveOut;
  int64_t FStartOffset = 0;
  int64_t FSavedPosition = -1; // -1: none
  bool FRepositioning = false;
  bool FResetPosition = true;
  bool FAutoConvert = true;
  bool FPlayDestroying = false;
};

} // namespace brimla::audio
