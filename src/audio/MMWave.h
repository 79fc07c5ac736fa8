// TMMWave: one WAVE file by name, with its descriptor, positions in the
// chosen time format, and reading and writing at the current position.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/MMDSPObj.h"
#include "audio/MMWaveIO.h"

namespace brimla::audio {

class EMMWaveError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The component pack's texts for wave file failures.
inline constexpr const char* SErrorReadingWave = "Error reading wave file";
inline constexpr const char* SInvalidWaveFile = "Invalid wave file...";
inline constexpr const char* SUnableSetupIOBuffer = "Unable to setup file IO buffer";
inline constexpr const char* SUnableOpenWave = "Unable to open wave file";
inline constexpr const char* SUnableCreateWave = "Unable to create wave file";
inline constexpr const char* SErrorSeeking = "Error seeking file position";
inline constexpr const char* SCantWriteMemoryWave = "Can't write to MemoryWave";
inline constexpr const char* SErrorWritingWave = "Error writing wave file";
inline constexpr const char* SDiskFull = "Not enough free disk space for the wave file";

class TMMWave;
using TMMWaveProgress = std::function<void(TMMWave* Sender, int32_t Percent, bool& Cancel)>;
using TMMWaveObserver = std::function<void(TMMWave* Sender)>;

class TMMWave {
public:
  static constexpr int32_t kDefaultIOBufferSize = 32768;
  static constexpr int32_t kMinIOBufferSize = 8192;

  TMMWave() = default;
  virtual ~TMMWave();
  TMMWave(const TMMWave&) = delete;
  TMMWave& operator=(const TMMWave&) = delete;

  // Copies the settings and the file of Source.
  void Assign(const TMMWave& Source);

  // Published properties.
  const std::string& FileName() const { return FFileName; }
  virtual void SetFileName(const std::string& Name);
  bool FileMustExist() const { return FFileMustExist; }
  void SetFileMustExist(bool Value) { FFileMustExist = Value; }
  TMMTimeFormats TimeFormat() const { return FTimeFormat; }
  void SetTimeFormat(TMMTimeFormats Value) { FTimeFormat = Value; }
  int32_t IOBufferSize() const { return FIOBufferSize; }
  void SetIOBufferSize(int32_t Value);
  uint16_t BitLength() const;
  TMMMode Mode() const;
  uint16_t FormatTag() const;
  std::string FormatString() const;
  uint32_t SampleRate() const;
  int64_t FileSize() const;
  int64_t DataSize() const;
  TMMWaveProgress OnProgress;

  // The format of the file, or none.
  const WAVEFORMATEX* WaveFormat() const { return FDesc ? FDesc->Format.get() : nullptr; }
  const TWaveIODesc* Descriptor() const { return FDesc.get(); }
  bool Opened() const { return FOpened; }

  virtual void OpenFile();
  // Finalises a file being written and closes it; false when the header or
  // the trailer could not be written (the data written before stays readable).
  virtual bool CloseFile();
  void CreateFile(const std::string& Name, const WAVEFORMATEX* Format);
  // Takes over the file of From (closed there), leaving this wave's settings
  // and observers as they are and telling them nothing. Used to move a
  // recording to a file made aside while the old one was still written.
  void TakeFile(TMMWave& From);
  // The absolute, normalised form of Name, as FileName() holds it.
  static std::string FullName(const std::string& Name);
  int64_t ReadData(void* Buffer, int64_t Len);
  int64_t WriteData(const void* Data, int64_t Count);
  // Brings the header of a file being written up to date without closing it;
  // Durable: with the data synced before it.
  bool UpdateSizes(bool Durable = true);

  virtual void SetPosition(int64_t Pos);
  int64_t Position() const;
  int64_t Length() const;
  int64_t LengthBytes() const;
  int64_t BytesLeft() const { return FBytesLeft; }

  int64_t SamplesToBytes(int64_t Samples) const;
  int64_t BytesToSamples(int64_t Bytes) const;
  int64_t SamplesToTimeFormat(int64_t Samples) const;
  virtual int64_t TimeFormatToSamples(int64_t Pos) const;

  // Observers hear of every change of file or format. Changing observers hear
  // of it before the current file is let go, so that whoever writes it can
  // finish it first.
  int AddObserver(TMMWaveObserver Observer);
  int AddChangingObserver(TMMWaveObserver Observer);
  void RemoveObserver(int Id);

protected:
  void Changing();
  void Changed();
  // Lets go of the file; one still being written is finalised first.
  void FreeFile();

  std::string FFileName;
  bool FFileMustExist = true;
  TMMTimeFormats FTimeFormat = TMMTimeFormats::tfSample;
  int32_t FIOBufferSize = kDefaultIOBufferSize;
  TWaveIODescPtr FDesc;
  bool FOpened = false;
  int64_t FPosition = 0;  // samples
  int64_t FBytesLeft = 0; // still to read

private:
  std::vector<std::pair<int, TMMWaveObserver>> FObservers;
  std::vector<std::pair<int, TMMWaveObserver>> FChangingObservers;
  int FNextObserver = 1;
};

} // namespace brimla::audio
