// The wave file as a chained component: with an input it writes what flows
// through it into its wave (recording), without one it produces the wave's
// data for a consumer that pulls (playback).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/MMDSPObj.h"
#include "audio/MMWave.h"
#include "platform/SystemServices.h"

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
  // Before the wave lets go of its file (a new name or file) and after.
  TNotifyEvent OnChange;
  TNotifyEvent OnChanged;
  TNotifyEvent OnLooping;
  // A write or the finalisation of a recorded file failed; ErrorText() says how.
  TNotifyEvent OnError;
  const std::string& ErrorText() const { return FErrorText; }

  // Moving a recording to another file while buffers keep coming, in two
  // steps so that the buffer being handled can still go to the old file:
  // PrepareSwitch makes the new file (the old one goes on taking data),
  // CommitSwitch finalises the old file and sends what follows to the new
  // one. A failed prepare leaves everything as it was. CommitSwitch moves on
  // even when the old file could not be finalised (false, *Switched true);
  // with the recording already closed it only drops the prepared file.
  bool PrepareSwitch(const std::string& Name, std::string* Error);
  bool CommitSwitch(std::string* Error, bool* Switched = nullptr);
  bool SwitchPending() const;

  void SetWaveFormat(const WAVEFORMATEX* Format) override;
  void Open() override;
  void Close() override;
  void Start() override;
  void Stop() override;
  void Reset() override;
  void BufferReady(ChainHeader* lpWaveHdr) override;
  void BufferLoad(ChainHeader* lpWaveHdr, bool& MoreBuffers) override;

  bool FileOpened() const { return FFileOpened; }
  // Writes Bytes of Data into the recorded file now, as a buffer of its own
  // would be (full disk and failed writes close the file). False when
  // nothing was written.
  bool WriteBytes(const void* Data, int64_t Bytes);
  // Where free space is asked for while recording (tests and benchmarks
  // give a volume of their own).
  void SetFreeSpaceQuery(platform::TFreeSpaceCheck::TQuery Query);
  uint8_t SilenceByte() const { return FSilence; }

protected:
  void WaveChanged();
  // Writes a pushed or pulled buffer; a full disk or a failed write closes
  // the file, which stays a valid WAVE file.
  void WriteBuffer(ChainHeader* H);
  void ReportError(const std::string& Text);
  void DropPrepared();

  std::unique_ptr<TMMWave> FWave;
  bool FEnabled = true;
  bool FOverwriteExisting = true;
  bool FFileOpened = false;
  bool FFileStarted = false;
  int64_t FStartPosition = 0; // TimeFormat units
  uint8_t FSilence = 0;
  // The volume being recorded to, asked once per MiB and before every
  // write once the end is near.
  platform::TFreeSpaceCheck FFreeSpace;
  void FollowFolder();
  int FObserver = 0;
  int FChangingObserver = 0;
  std::string FErrorText;
  // Orders the writes of a data thread against a switch or close from another.
  mutable std::mutex FWriteLock;
  std::unique_ptr<TMMWave> FNextWave; // made by PrepareSwitch
};

class TMMWaveFile : public TMMCustomWaveFile {
public:
  using TMMCustomWaveFile::TMMCustomWaveFile;
};

} // namespace brimla::audio
