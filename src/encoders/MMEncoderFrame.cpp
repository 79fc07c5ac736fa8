/*
 * Turns the PCM buffers of a processing chain into an MP3 file, and holds the library binding and
 * file output this needs. A derived Open creates the output, starts its library's stream and calls
 * StreamOpened; Start then lets data in. BufferReady cuts it into fixed chunks, keeps the
 * remainder in a carry, and sends each chunk through EncodeChunk to the sink. Stop encodes the
 * carry and flushes the library, and CloseNow closes the file, adds the info tag and ends the
 * stream. A failed write closes the component on the spot, so code that writes must check the
 * result and stop.
 */
#include "encoders/MMEncoderFrame.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace brimla::encoders {
using namespace audio;
namespace fs = std::filesystem;

std::function<void(const std::string& Topic)> OnMissingLibraryNotice;

std::string LibraryFileName(const std::string& Name) {
  // Only '/' separates folders here, so "/opt/Codecs/ENC.DLL" becomes "/opt/Codecs/enc.so" with
  // its folder untouched.
  const size_t slash = Name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string file = Name.substr(base);
  // Too short to end in ".dll", and size() - 4 below would wrap around.
  if (file.size() < 4) {
    return Name;
  }
  std::string lower = file;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.compare(lower.size() - 4, 4, ".dll") != 0) {
    return Name;
  }
  return Name.substr(0, base) + lower.substr(0, lower.size() - 4) + ".so";
}

bool EncoderLibraryPresent(const std::string& Name) {
  return !platform::FindInSystemFolder(LibraryFileName(Name)).empty();
}

TWaveFormatPtr MakeMP3WaveFormat(uint32_t Rate, uint32_t Bitrate, uint16_t Channels) {
  constexpr uint16_t kExtra = 12;
  TWaveFormatPtr f(static_cast<WAVEFORMATEX*>(std::calloc(1, sizeof(WAVEFORMATEX) + kExtra)));
  if (!f) {
    throw std::bad_alloc();
  }
  // Average bytes in one frame: 128000 bit/s at 44100 Hz gives 417.96. The block size below
  // truncates this to 417, while the byte rate uses the full value and comes to 16000. A rate of 0
  // gives 0 instead of a division by zero.
  const double frame = Rate ? 144.0 * Bitrate / Rate : 0.0;
  f->wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f->nChannels = Channels;
  f->nSamplesPerSec = Rate;
  // The default rounding mode rounds halves to even.
  f->nAvgBytesPerSec = static_cast<uint32_t>(std::nearbyint(frame * Rate / 1152.0));
  f->nBlockAlign = 1;
  f->wBitsPerSample = 0;
  f->cbSize = kExtra;
  uint8_t* x = f->Extra();
  const uint16_t id = 1, blockSize = static_cast<uint16_t>(frame), framesPerBlock = 1,
                 codecDelay = 1393;
  const uint32_t flags = 2;
  // The fields are packed without gaps, which puts the 4-byte flags at offset 2. Copying bytes
  // avoids a misaligned store.
  std::memcpy(x, &id, 2);
  std::memcpy(x + 2, &flags, 4);
  std::memcpy(x + 6, &blockSize, 2);
  std::memcpy(x + 8, &framesPerBlock, 2);
  std::memcpy(x + 10, &codecDelay, 2);
  return f;
}

void DownmixToMono(ChainHeader* H) {
  // A stereo frame is 4 bytes; an incomplete one at the end is dropped.
  const uint32_t frames = H->dwBytesRecorded / 4;
  int16_t* s = reinterpret_cast<int16_t*>(H->lpData);
  for (uint32_t i = 0; i < frames; ++i) {
    // Works in place because writing at i never overtakes reading at 2 * i. The sum needs 32 bits:
    // 30000 + 30000 does not fit in 16, though the half does.
    s[i] = static_cast<int16_t>((int32_t{s[2 * i]} + int32_t{s[2 * i + 1]}) / 2);
  }
  H->dwBytesRecorded = frames * 2;
}

// --- Library binding ------------------------------------------------------

bool TEncoderLibrary::Bind(const std::string& Name, const std::vector<const char*>& Required) {
  // An existing binding is kept even when Name differs; call Release first to change libraries.
  if (FLoaded) {
    return true;
  }
  try {
    if (!FLib.Load(LibraryFileName(Name))) {
      return false;
    }
    // Required must list each entry the caller will use without a check, since the ones loaded
    // below may come back null.
    for (const char* entry : Required) {
      if (!FLib.Symbol(entry)) {
        FLib.Release();
        return false;
      }
    }
    FEntries.InitStream = FLib.Entry<BEINITSTREAM>(TEXT_BEINITSTREAM);
    FEntries.EncodeChunk = FLib.Entry<BEENCODECHUNK>(TEXT_BEENCODECHUNK);
    FEntries.DeinitStream = FLib.Entry<BEDEINITSTREAM>(TEXT_BEDEINITSTREAM);
    FEntries.CloseStream = FLib.Entry<BECLOSESTREAM>(TEXT_BECLOSESTREAM);
    FEntries.Version = FLib.Entry<BEVERSION>(TEXT_BEVERSION);
    FEntries.WriteVBRHeader = FLib.Symbol("beWriteVBRHeader");
    FEntries.WriteInfoTag = reinterpret_cast<BEWRITEINFOTAG>(FLib.Symbol(TEXT_BEWRITEINFOTAG));
    // Set last, so that an exception on the way leaves the object unbound and the next Bind starts
    // afresh.
    FLoaded = true;
  } catch (...) {
    FLib.Release();
    return false;
  }
  return true;
}

void TEncoderLibrary::Release() {
  FLib.Release();
  FEntries = {};
  FLoaded = false;
}

void TEncoderLibrary::Install(const TBeEntries& Entries) {
  FLib.Release();
  FEntries = Entries;
  FLoaded = true;
}

// --- Output sink -----------------------------------------------------------

TOutputSink::TOutputSink() : FWave(std::make_unique<TMMWave>()) {}

TOutputSink::~TOutputSink() {
  Close();
}

bool TOutputSink::Create(const std::string& FileName, TMMFileType Type,
                         const WAVEFORMATEX* MP3Format) {
  Close();
  fs::path folder = fs::path(FileName).parent_path();
  // A bare file name has no parent path, so the free space is checked for the current folder.
  FFreeSpace.SetFolder(folder.empty() ? std::string(".") : folder.string());
  // Removing the name first replaces a symbolic link instead of writing through it, and a program
  // that still has the old file open keeps its contents. MP3Format matters only to the WAVE
  // branch.
  if (Type == TMMFileType::ftRAW) {
    ::unlink(FileName.c_str());
    FFd = platform::Fd(::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return static_cast<bool>(FFd);
  }
  try {
    FWave->CreateFile(FileName, MP3Format);
    FWaveOpen = true;
  } catch (...) {
    FWave->CloseFile();
    return false;
  }
  return true;
}

bool TOutputSink::Write(const void* Data, uint32_t Bytes) {
  if (Bytes == 0) {
    return true;
  }
  // Tested before anything is written, so a full disk is noticed while there is still some room
  // left.
  if (!FFreeSpace.Room(Bytes, kEncoderFreeSpaceMargin)) {
    return false;
  }
  if (FWaveOpen) {
    return FWave->WriteData(Data, Bytes) == int64_t{Bytes};
  }
  if (!FFd) {
    return false;
  }
  const char* p = static_cast<const char*>(Data);
  uint32_t left = Bytes;
  while (left > 0) {
    ssize_t n = ::write(FFd.Get(), p, left);
    // A signal can interrupt the call before any byte is written; that is no failure, so it is
    // tried again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero counts as failure too, or the loop could spin without progress. Bytes written by
    // earlier rounds stay in the file.
    if (n <= 0) {
      return false;
    }
    p += n;
    left -= static_cast<uint32_t>(n);
  }
  return true;
}

// May be called repeatedly: Create, the destructor and CloseNow all rely on it doing nothing when
// no output is open.
void TOutputSink::Close() {
  FFd.Close();
  if (FWaveOpen) {
    FWave->CloseFile();
    FWaveOpen = false;
  }
}

// --- The frame -------------------------------------------------------------

TMMEncoderFrame::TMMEncoderFrame(std::string Name) : TMMDSPComponent(std::move(Name)) {}

TMMEncoderFrame::~TMMEncoderFrame() {
  // Components derived from the frame close in their own destructors, while
  // their stream calls still exist; this only releases what is left.
  FSink.Close();
}

void TMMEncoderFrame::SetFileName(const std::string& Value) {
  // Setting the same value again is accepted even while open; only a real change throws.
  if (Value == FFileName) {
    return;
  }
  if (FEncOpened) {
    throw std::runtime_error(SChangeWhileOpen);
  }
  FFileName = Value;
}

void TMMEncoderFrame::SetFileType(TMMFileType Value) {
  if (Value == FFileType) {
    return;
  }
  if (FEncOpened) {
    throw std::runtime_error(SChangeWhileOpen);
  }
  FFileType = Value;
}

bool TMMEncoderFrame::CanOpen() const {
  return !FEncOpened && GetWaveFormat() && FInput && !FFileName.empty();
}

bool TMMEncoderFrame::IsSupportedInput() const {
  const WAVEFORMATEX* f = GetWaveFormat();
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16 &&
         (f->nSamplesPerSec == 48000 || f->nSamplesPerSec == 44100 || f->nSamplesPerSec == 32000);
}

void TMMEncoderFrame::CreateOutput(uint32_t BitsPerSecond) {
  const WAVEFORMATEX* in = GetWaveFormat();
  TWaveFormatPtr mp3;
  if (FFileType == TMMFileType::ftWAV) {
    mp3 = MakeMP3WaveFormat(in->nSamplesPerSec, BitsPerSecond, in->nChannels);
  }
  if (!FSink.Create(FFileName, FFileType, mp3.get())) {
    throw std::runtime_error(SUnableCreateFile);
  }
}

// Samples counts 16-bit values over all channels, so 1152 samples make a chunk of 2304 bytes.
// FEncOpened is set after the allocations, so a failed one does not leave the encoder marked as
// open.
void TMMEncoderFrame::StreamOpened(uint32_t Samples, uint32_t OutputBytes) {
  FSamplesPerChunk = Samples;
  FChunkSize = Samples * 2;
  FOutputBuffer.assign(OutputBytes, 0);
  FCarry.assign(FChunkSize, 0);
  FCarryCount = 0;
  FStreamEnded = false;
  FEncOpened = true;
}

void TMMEncoderFrame::Start() {
  TMMDSPComponent::Start();
  if (FEncOpened && !FEncStarted) {
    FEncStarted = true;
    FCarryCount = 0;
  }
}

bool TMMEncoderFrame::WriteOutput(uint32_t Bytes) {
  if (Bytes == 0) {
    return true;
  }
  // CloseNow also empties FOutputBuffer and FCarry, so after a false result no caller may touch
  // them.
  if (!FSink.Write(FOutputBuffer.data(), Bytes)) {
    CloseNow();
    return false;
  }
  if (OnOutput) {
    OnOutput(FOutputBuffer.data(), Bytes);
  }
  return true;
}

bool TMMEncoderFrame::EncodeAndWrite(uint32_t Samples, int16_t* Data) {
  uint32_t bytes = 0;
  // The two kinds of failure travel differently: a library error throws and leaves the component
  // open, while a failed write returns false with the component already closed.
  if (EncodeChunk(Samples, Data, FOutputBuffer.data(), &bytes) != BE_ERR_SUCCESSFUL) {
    throw std::runtime_error(SUnableEncodeData);
  }
  return WriteOutput(std::min<uint32_t>(bytes, static_cast<uint32_t>(FOutputBuffer.size())));
}

void TMMEncoderFrame::BufferReady(ChainHeader* H) {
  if (FEncStarted && FInput && !FFileName.empty() && H->dwBytesRecorded > 0) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(H->lpData);
    uint32_t n = H->dwBytesRecorded;
    if (FCarryCount > 0) {
      // With a chunk of 2304, a carry of 1000 and a buffer of 4000 bytes, 1304 bytes complete the
      // carry, one chunk of 2304 goes out directly and 392 bytes become the new carry.
      const uint32_t take = std::min<uint32_t>(FChunkSize - FCarryCount, n);
      std::memcpy(FCarry.data() + FCarryCount, p, take);
      FCarryCount += static_cast<int32_t>(take);
      p += take;
      n -= take;
      if (static_cast<uint32_t>(FCarryCount) == FChunkSize) {
        if (!EncodeAndWrite(FSamplesPerChunk, reinterpret_cast<int16_t*>(FCarry.data()))) {
          return;
        }
        FCarryCount -= static_cast<int32_t>(FChunkSize);
      }
    }
    while (n >= FChunkSize) {
      // Full chunks go to the library straight from the chain's buffer.
      if (!EncodeAndWrite(FSamplesPerChunk,
                          const_cast<int16_t*>(reinterpret_cast<const int16_t*>(p)))) {
        return;
      }
      p += FChunkSize;
      n -= FChunkSize;
    }
    // The carry is empty whenever this runs: if the buffer did not fill it, n is already 0.
    // Copying to its start therefore overwrites nothing.
    if (n > 0) {
      std::memcpy(FCarry.data(), p, n);
      FCarryCount = static_cast<int32_t>(n);
    }
  }
  // Reached for buffers that were not encoded as well, so the base class still sees them before
  // Start and after Stop.
  TMMDSPComponent::BufferReady(H);
}

void TMMEncoderFrame::EncodeCarry() {
  // Bytes become 16-bit samples: a carry of 392 bytes is passed as 196.
  if (!EncodeAndWrite(static_cast<uint32_t>(FCarryCount) / 2,
                      reinterpret_cast<int16_t*>(FCarry.data()))) {
    return;
  }
  FCarryCount = 0; // the partial chunk was taken whole
}

void TMMEncoderFrame::Stop() {
  if (FEncOpened && FEncStarted) {
    // Cleared before the flush, so that when a step below throws, a second Stop does not flush the
    // same stream again.
    FEncStarted = false;
    if (FCarryCount > 0) {
      EncodeCarry();
      if (!FEncOpened) {
        return; // the write failed and closed the component
      }
    }
    uint32_t bytes = 0;
    // Must follow the carry, since it ends the stream and returns the library's last frames.
    // Throwing here leaves FStreamEnded false, so no info tag is written later.
    if (DeinitStream(FOutputBuffer.data(), &bytes) != BE_ERR_SUCCESSFUL) {
      throw std::runtime_error(SUnableDeinitStream);
    }
    if (!WriteOutput(std::min<uint32_t>(bytes, static_cast<uint32_t>(FOutputBuffer.size())))) {
      return;
    }
    FStreamEnded = true;
  }
  TMMDSPComponent::Stop();
}

// The order counts. The file is closed before WriteInfoTag, which reaches it again by name, and
// the tag comes before CloseStream because it still needs the library's stream.
void TMMEncoderFrame::CloseNow() {
  FEncStarted = false;
  FSink.Close();
  if (FEncOpened) {
    // False after a failed write or an aborted flush, so only a stream written to its end gets a
    // tag.
    if (FStreamEnded) {
      FStreamEnded = false;
      WriteInfoTag();
    }
    CloseStream();
  }
  FOutputBuffer = {};
  FCarry = {};
  FCarryCount = 0;
  FEncOpened = false;
  // Qualified calls reach the base class directly; the virtual Stop and Close would lead back into
  // this frame and flush.
  TMMDSPComponent::Stop();
  TMMDSPComponent::Close();
}

void TMMEncoderFrame::Close() {
  if (FEncOpened) {
    try {
      Stop(); // flushes a stream that is still started
    } catch (...) {
      // The stream and file are released even when the flush fails, and the caller still gets the
      // original exception.
      CloseNow();
      throw;
    }
    // Stop may already have closed everything after a failed write. FEncOpened is then false, so
    // this second pass leaves the stream alone.
    CloseNow();
  }
  TMMDSPComponent::Close();
}

} // namespace brimla::encoders
