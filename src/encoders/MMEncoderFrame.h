// The frame the three MP3 encoder components share: the output file (plain
// MP3 or MP3 inside a WAVE file), the stream handle, chunking of incoming PCM
// buffers into the chunk size the library asks for with a carry for the
// remainder, the flush at Stop and the free-space check before every write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/MMDSPObj.h"
#include "audio/MMWave.h"
#include "encoders/BladeApi.h"
#include "platform/Fd.h"
#include "platform/SystemServices.h"

namespace brimla::encoders {

using audio::ChainHeader;

enum class TMMFileType { ftWAV = 0, ftRAW = 1 };
enum class TMMChannelMode { cmStereo, cmDualChannel, cmMono };

inline constexpr const char* SChangeWhileOpen = "Change to property while device was open";
inline constexpr const char* SUnsupportedInputFormat = "Unsupported Input Format";
inline constexpr const char* SUnableCreateFile = "Unable to create file";
inline constexpr const char* SUnableEncodeData = "Unable to encode data";
inline constexpr const char* SUnableDeinitStream = "Unable to deinitialize stream";

// Room left on the disk beyond every write.
inline constexpr int64_t kEncoderFreeSpaceMargin = 10240;

// The file name of our build of a library the settings may still name the
// Windows way: a trailing ".dll" becomes ".so" and the file name (not its
// folder) is lowercased, so "BLADEENC.DLL" binds bladeenc.so. Other names
// pass unchanged.
std::string LibraryFileName(const std::string& Name);
// Whether the library Name (mapped as above) lies in the system folder.
bool EncoderLibraryPresent(const std::string& Name);

// The 30-byte MPEG layer-3 format record of a WAVE file holding MP3 frames.
// Bitrate in bits per second.
audio::TWaveFormatPtr MakeMP3WaveFormat(uint32_t Rate, uint32_t Bitrate, uint16_t Channels);

// Mixes interleaved 16-bit stereo down to mono in place: (left + right) / 2,
// truncated toward zero; the byte count is halved.
void DownmixToMono(ChainHeader* H);

// Called when the LAME library cannot be bound, with the notice's title. The
// shell's program sets it to its notice window; unset, nothing is shown.
extern std::function<void(const std::string& Topic)> OnMissingLibraryNotice;

// A BladeEnc-style library (beInitStream and friends) bound once per process
// by file name. Tests may install entry points of their own instead.
struct TBeEntries {
  BEINITSTREAM InitStream = nullptr;
  BEENCODECHUNK EncodeChunk = nullptr;
  BEDEINITSTREAM DeinitStream = nullptr;
  BECLOSESTREAM CloseStream = nullptr;
  BEVERSION Version = nullptr;
  void* WriteVBRHeader = nullptr;
  BEWRITEINFOTAG WriteInfoTag = nullptr; // optional
};

class TEncoderLibrary {
public:
  // Loads Name (mapped with LibraryFileName) unless a binding exists; every
  // name in Required must be found. True when bound, now or before.
  bool Bind(const std::string& Name, const std::vector<const char*>& Required);
  bool Loaded() const { return FLoaded; }
  // Frees the library; the next Bind loads again.
  void Release();
  // Binds to the given entry points without a library (tests).
  void Install(const TBeEntries& Entries);
  const TBeEntries& Entries() const { return FEntries; }
  std::string LoadedPath() const { return FLib.LoadedPath(); }

private:
  platform::TLibrary FLib;
  TBeEntries FEntries;
  bool FLoaded = false;
};

// The output of an encoder: a plain file or a WAVE file around the frames.
class TOutputSink {
public:
  TOutputSink();
  ~TOutputSink();
  TOutputSink(const TOutputSink&) = delete;
  TOutputSink& operator=(const TOutputSink&) = delete;

  // Deletes any file of that name and creates it; false on failure.
  bool Create(const std::string& FileName, TMMFileType Type, const audio::WAVEFORMATEX* MP3Format);
  // Checks the free space, then appends every byte; false when either fails.
  bool Write(const void* Data, uint32_t Bytes);
  void Close();
  bool IsOpen() const { return static_cast<bool>(FFd) || FWaveOpen; }
  audio::TMMWave& Wave() { return *FWave; }

private:
  platform::Fd FFd;
  std::unique_ptr<audio::TMMWave> FWave;
  bool FWaveOpen = false;
  platform::TFreeSpaceCheck FFreeSpace;
};

// The frame. Open, Start, Stop and Close run on the main thread from the
// pump's chain walks; BufferReady on the pump's worker. The pump never runs
// Stop or Close while a buffer is in flight, so the stream state needs no lock.
class TMMEncoderFrame : public audio::TMMDSPComponent {
public:
  explicit TMMEncoderFrame(std::string Name);
  ~TMMEncoderFrame() override;

  audio::TMMLinkInfo LinkInfo() const override { return {true, false}; }

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value);
  TMMFileType FileType() const { return FFileType; }
  void SetFileType(TMMFileType Value);

  void Start() override;
  void Stop() override;
  void Close() override;
  void BufferReady(ChainHeader* lpWaveHdr) override;

  bool EncoderOpened() const { return FEncOpened; }
  // Every block of the stream as it is written to the file, on the thread
  // that encodes; the info frame written into the finished file is not.
  std::function<void(const uint8_t* Data, uint32_t Bytes)> OnOutput;
  bool EncoderStarted() const { return FEncStarted; }
  uint32_t SamplesPerChunk() const { return FSamplesPerChunk; }
  uint32_t ChunkSize() const { return FChunkSize; }
  int32_t CarryCount() const { return FCarryCount; }

protected:
  // Whether Open goes on: not opened yet, with a format, an input and a file name.
  bool CanOpen() const;
  // The input format is 16-bit PCM at 32000, 44100 or 48000 Hz.
  bool IsSupportedInput() const;
  // Deletes and creates the output; "Unable to create file" on failure.
  void CreateOutput(uint32_t BitsPerSecond);
  // Allocates the buffers once the stream is up.
  void StreamOpened(uint32_t Samples, uint32_t OutputBytes);

  // The library's stream calls.
  virtual BE_ERR EncodeChunk(uint32_t Samples, int16_t* Data, uint8_t* Output, uint32_t* Bytes) = 0;
  virtual BE_ERR DeinitStream(uint8_t* Output, uint32_t* Bytes) = 0;
  virtual void CloseStream() = 0;
  // Has the library write the stream's info frame into the finished file
  // (the first frame's place), once the stream has ended and the file is
  // closed. Libraries without that call leave the file as it is.
  virtual void WriteInfoTag() {}
  // Encodes the carry at Stop. The default passes carry count / 2 samples.
  virtual void EncodeCarry();
  // Encodes one chunk (or the samples given) and writes the result; false
  // when the write failed and the component closed.
  bool EncodeAndWrite(uint32_t Samples, int16_t* Data);
  // Writes output bytes; a failed write closes the component at once.
  bool WriteOutput(uint32_t Bytes);
  // Drops the stream and the file without a flush.
  void CloseNow();

  std::string FFileName;
  TMMFileType FFileType = TMMFileType::ftRAW;
  TOutputSink FSink;
  HBE_STREAM FStream = 0;
  uint32_t FSamplesPerChunk = 0;
  uint32_t FChunkSize = 0;
  std::vector<uint8_t> FCarry;
  int32_t FCarryCount = 0;
  std::vector<uint8_t> FOutputBuffer;
  bool FEncOpened = false;
  bool FEncStarted = false;
  bool FStreamEnded = false; // the end of the stream was written whole
};

} // namespace brimla::encoders
