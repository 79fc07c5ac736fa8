// The wave file as a chained component: with an input it writes what flows
// through it into its wave (recording), without one it produces the wave's
// data for a consumer that pulls (playback).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/MMDSPObj.h"
#include "audio/MMWave.h"

namespace brimla::audio {

class TMMCustomWaveFile : public TMMDSPComponent {
public:
  // Room kept free on the disk beyond the I/O buffer and the buffer written.
  static constexpr int64_t kFreeSpaceMargin = 10240;

  explicit TMMCustomWaveFile(std::string Name = {});
  ~TMMCustomWaveFile() override;

  TMMWave& Wave() { return *FWave; }
  const TMMWave& Wave() const { return *FWave; }
  // Copies the settings of the given wave.
  void SetWave(const TMMWave& Value) { FWave->Assign(Value); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool OverwriteExisting() const { return FOverwriteExisting; }
  void SetOverwriteExisting(bool Value) { FOverwriteExisting = Value; }

  TNotifyEvent OnOpen;
  TNotifyEvent OnClose;
  TNotifyEvent OnChange;
  TNotifyEvent OnChanged;
  TNotifyEvent OnLooping;

  void SetWaveFormat(const WAVEFORMATEX* Format) override;
  void Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  void Reset() override;
  void BufferReady(ChainHeader* lpWaveHdr) override;
  void BufferLoad(ChainHeader* lpWaveHdr, bool& MoreBuffers) override;

  bool FileOpened() const { return FFileOpened; }
  uint8_t SilenceByte() const { return FSilence; }

protected:
  void WaveChanged();
  // Writes a pushed or pulled buffer; a full disk or a failed write closes
  // the file, which stays a valid WAVE file.
  void WriteBuffer(ChainHeader* H);

  std::unique_ptr<TMMWave> FWave;
  bool FEnabled = true;
  bool FOverwriteExisting = true;
  bool FFileOpened = false;
  bool FFileStarted = false;
  int64_t FStartPosition = 0; // TimeFormat units
  uint8_t FSilence = 0;
  std::string FFolder; // where the free space is looked up while recording
  int FObserver = 0;
};

class TMMWaveFile : public TMMCustomWaveFile {
public:
  using TMMCustomWaveFile::TMMCustomWaveFile;
};

} // namespace brimla::audio
