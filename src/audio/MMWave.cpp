/*
 * Keeps one WAVE file's name together with its descriptor, and reads, writes and seeks through
 * that descriptor. SetFileName only parses an existing file; OpenFile then reopens it, sets its
 * buffer and seeks, while CreateFile makes a new file that is open at once. FPosition counts
 * samples and FBytesLeft bounds what may still be read; callers give and get positions in the
 * chosen time format. SetFileName brackets a change with Changing and Changed, so observers can
 * finish with the old file first.
 */
#include "audio/MMWave.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace brimla::audio {

namespace {

// Works on the text alone, so the file need not exist and symbolic links stay unresolved: with
// /home/a current, ../b/x.wav becomes /home/b/x.wav. If no absolute form can be made, the name
// comes back unchanged.
std::string ExpandFileName(const std::string& Name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(Name, ec);
  if (ec) {
    return Name;
  }
  return p.lexically_normal().string();
}

// The size of the file on disk, 0 when there is none.
int64_t DiskFileSize(const std::string& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

} // namespace

TMMWave::~TMMWave() {
  // Only releases: whoever writes the file finishes it with CloseFile, where
  // a failure can be reported. The header is kept current while recording,
  // so a file released unfinished still reads up to its last update.
  if (FDesc) {
    FreeDescriptor(FDesc);
  }
}

std::string TMMWave::FullName(const std::string& Name) {
  return Name.empty() ? std::string() : ExpandFileName(Name);
}

// The file is parsed again by name, not shared, and is not opened here; the copied position takes
// effect when OpenFile seeks to it.
void TMMWave::Assign(const TMMWave& Source) {
  if (&Source == this) {
    return;
  }
  FFileMustExist = Source.FFileMustExist;
  FTimeFormat = Source.FTimeFormat;
  SetIOBufferSize(Source.FIOBufferSize);
  SetFileName(Source.FFileName);
  if (FDesc) {
    FPosition = Source.FPosition;
  }
}

// A new file is parsed into a local descriptor before the old one is let go, so a name that cannot
// be used raises and leaves the current file in place. The same name on a closed file is parsed
// again when its size on disk no longer matches the descriptor.
void TMMWave::SetFileName(const std::string& Name) {
  std::string full = Name.empty() ? std::string() : ExpandFileName(Name);
  // While the file is being written its size on disk lags behind the buffer;
  // parsing it then would replace the live descriptor with a stale one.
  if (full == FFileName && (FOpened || DiskFileSize(full) == FileSize())) {
    return;
  }
  if (full.empty()) {
    Changing();
    FreeFile();
    FFileName.clear();
    Changed();
    return;
  }
  bool exists = wioFileExists(full);
  if (exists) {
    TWaveIODescPtr d;
    if (ParseFile(full, RIFF_FILE, d) == WIOERR_NOERROR) {
      Changing();
      FreeFile();
      FDesc = std::move(d);
      FPosition = FDesc->Position;
      FBytesLeft = FDesc->BytesLeft;
      FFileName = full;
      Changed();
      return;
    }
  }
  if (exists || FFileMustExist) {
    // Picks the text to raise: a missing file is a reading error, and one that does not parse is
    // an invalid file unless the former file still parses.
    bool previousValid = false;
    if (exists && !FFileName.empty()) {
      TWaveIODescPtr d;
      previousValid = ParseFile(FFileName, RIFF_FILE, d) == WIOERR_NOERROR;
    }
    throw EMMWaveError(!exists || previousValid ? SErrorReadingWave : SInvalidWaveFile);
  }
  // A new file: created when recording opens it.
  Changing();
  FreeFile();
  FFileName = full;
  Changed();
}

void TMMWave::SetIOBufferSize(int32_t Value) {
  FIOBufferSize = std::max(Value, kMinIOBufferSize);
  if (FDesc && FDesc->Handle) {
    SetIOBuffer(*FDesc, FIOBufferSize);
  }
}

uint16_t TMMWave::BitLength() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? f->wBitsPerSample : 0;
}

TMMMode TMMWave::Mode() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f && f->nChannels == 2 ? TMMMode::mStereo : TMMMode::mMono;
}

uint16_t TMMWave::FormatTag() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? f->wFormatTag : 0;
}

std::string TMMWave::FormatString() const {
  return FormatTagName(WaveFormat());
}

uint32_t TMMWave::SampleRate() const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? f->nSamplesPerSec : 11025;
}

int64_t TMMWave::FileSize() const {
  return FDesc ? FDesc->FileSize : 0;
}

int64_t TMMWave::DataSize() const {
  return FDesc ? SamplesToTimeFormat(FDesc->NumSamples) : 0;
}

void TMMWave::OpenFile() {
  if (!FDesc) {
    return;
  }
  if (ReopenFile(*FDesc) != WIOERR_NOERROR) {
    throw EMMWaveError(SUnableOpenWave);
  }
  if (SetIOBuffer(*FDesc, FIOBufferSize) != WIOERR_NOERROR) {
    FinalizeFile(*FDesc);
    throw EMMWaveError(SUnableSetupIOBuffer);
  }
  // Must come before SetPosition, which seeks only in a file marked open. That call also clamps a
  // position set while closed and fills FBytesLeft.
  FOpened = true;
  SetPosition(Position());
}

// The descriptor stays, so the format can still be asked for and OpenFile can open the file again,
// then from its start.
bool TMMWave::CloseFile() {
  bool ok = !FDesc || FinalizeFile(*FDesc) == WIOERR_NOERROR;
  FOpened = false;
  FPosition = 0;
  FBytesLeft = 0;
  return ok;
}

void TMMWave::TakeFile(TMMWave& From) {
  if (&From == this) {
    return;
  }
  // Released without being finalised, so a recording held here must have been finished with
  // CloseFile first.
  if (FDesc) {
    FreeDescriptor(FDesc);
  }
  FDesc = std::move(From.FDesc);
  FFileName = From.FFileName;
  FOpened = From.FOpened;
  FPosition = From.FPosition;
  FBytesLeft = From.FBytesLeft;
  From.FFileName.clear();
  From.FOpened = false;
  From.FPosition = 0;
  From.FBytesLeft = 0;
}

void TMMWave::CreateFile(const std::string& Name, const WAVEFORMATEX* Format) {
  std::string full = Name.empty() ? std::string() : ExpandFileName(Name);
  if (!wioIsValidPath(full)) {
    throw EMMWaveError(SUnableCreateWave);
  }
  if (wioFileExists(full)) {
    wioFileDelete(full);
  }
  TWaveIODescPtr d = NewDescriptor(Format);
  if (audio::CreateFile(*d, full) != WIOERR_NOERROR) {
    FinalizeFile(*d);
    FreeDescriptor(d);
    throw EMMWaveError(SUnableCreateWave);
  }
  // The old descriptor is let go only once the new file exists, so a failed creation leaves it in
  // place. Observers are not told.
  FreeFile();
  FDesc = std::move(d);
  FFileName = full;
  FOpened = true;
  FPosition = 0;
  FBytesLeft = 0;
  if (SetIOBuffer(*FDesc, FIOBufferSize) != WIOERR_NOERROR) {
    throw EMMWaveError(SUnableSetupIOBuffer);
  }
}

int64_t TMMWave::ReadData(void* Buffer, int64_t Len) {
  if (!FDesc || FBytesLeft <= 0) {
    return -1;
  }
  auto* out = static_cast<uint8_t*>(Buffer);
  // Short reads are joined: with Len 4096 and 1000 bytes left, reads of 600 and 400 return 1000
  // together, and the next call returns -1.
  int64_t want = std::min(Len, FBytesLeft);
  int64_t done = 0;
  while (done < want) {
    int64_t n = audio::ReadData(*FDesc, out + done, want - done);
    if (n <= 0) {
      break;
    }
    done += n;
  }
  if (done == 0) {
    // The file ended before its data did: one silent block, then the end.
    int64_t zero = std::clamp<int64_t>(Len, 0, 4);
    std::memset(out, 0, static_cast<size_t>(zero));
    FBytesLeft = 0;
    FPosition = FDesc->NumSamples;
    return zero;
  }
  FBytesLeft -= done;
  FPosition = FDesc->Position;
  return done;
}

int64_t TMMWave::WriteData(const void* Data, int64_t Count) {
  if (!FDesc) {
    return -1;
  }
  int64_t n = audio::WriteData(*FDesc, Data, Count);
  FPosition = FDesc->Position;
  return n;
}

bool TMMWave::UpdateSizes(bool Durable) {
  return FDesc && FDesc->Handle && audio::UpdateSizes(*FDesc, Durable) == WIOERR_NOERROR;
}

void TMMWave::SetPosition(int64_t Pos) {
  // While the file is closed the value is kept unclamped, since OpenFile passes it through here
  // again.
  FPosition = TimeFormatToSamples(Pos);
  if (FOpened && FDesc && FDesc->Handle) {
    int64_t length = FDesc->LastSample - FDesc->FirstSample;
    FPosition = std::clamp<int64_t>(FPosition, 0, std::max<int64_t>(length, 0));
    if (Seek(*FDesc, FPosition) != WIOERR_NOERROR && Seek(*FDesc, FPosition) != WIOERR_NOERROR) {
      throw EMMWaveError(SErrorSeeking);
    }
    // Never more than the data holds: samples-to-bytes rounds up.
    FBytesLeft = std::min(SamplesToBytes(length) - SamplesToBytes(FPosition),
                          FDesc->DataBytes - SamplesToBytes(FPosition));
    // With 4-byte samples, length 1000 and position 250, the first term is 4000 - 1000 = 3000; a
    // data chunk of 3998 bytes gives 2998, which wins. Data ending before the position gives a
    // negative count, held at 0 so that ReadData reports the end.
    FBytesLeft = std::max<int64_t>(FBytesLeft, 0);
  }
}

int64_t TMMWave::Position() const {
  return FDesc ? SamplesToTimeFormat(FPosition) : -1;
}

int64_t TMMWave::Length() const {
  return DataSize();
}

int64_t TMMWave::LengthBytes() const {
  return FDesc ? FDesc->DataBytes : 0;
}

int64_t TMMWave::SamplesToBytes(int64_t Samples) const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? wioSamplesToBytes(f, Samples) : 0;
}

int64_t TMMWave::BytesToSamples(int64_t Bytes) const {
  const WAVEFORMATEX* f = WaveFormat();
  return f ? wioBytesToSamples(f, Bytes) : 0;
}

int64_t TMMWave::SamplesToTimeFormat(int64_t Samples) const {
  const WAVEFORMATEX* f = WaveFormat();
  if (!f) {
    return 0;
  }
  switch (FTimeFormat) {
  case TMMTimeFormats::tfMillisecond:
    return wioSamplesToTime(f, Samples);
  case TMMTimeFormats::tfByte:
    return wioSamplesToBytes(f, Samples);
  case TMMTimeFormats::tfSample:
    break;
  }
  return Samples;
}

// Without a format the answer is 0 even for tfSample, so a position set before there is a file is
// not remembered.
int64_t TMMWave::TimeFormatToSamples(int64_t Pos) const {
  const WAVEFORMATEX* f = WaveFormat();
  if (!f) {
    return 0;
  }
  switch (FTimeFormat) {
  case TMMTimeFormats::tfMillisecond:
    return wioTimeToSamples(f, Pos);
  case TMMTimeFormats::tfByte:
    return wioBytesToSamples(f, Pos);
  case TMMTimeFormats::tfSample:
    break;
  }
  return Pos;
}

int TMMWave::AddObserver(TMMWaveObserver Observer) {
  // Both lists draw on one counter, so RemoveObserver can search both with a single id.
  int id = FNextObserver++;
  FObservers.emplace_back(id, std::move(Observer));
  return id;
}

int TMMWave::AddChangingObserver(TMMWaveObserver Observer) {
  int id = FNextObserver++;
  FChangingObservers.emplace_back(id, std::move(Observer));
  return id;
}

void TMMWave::RemoveObserver(int Id) {
  std::erase_if(FObservers, [Id](const auto& o) { return o.first == Id; });
  std::erase_if(FChangingObservers, [Id](const auto& o) { return o.first == Id; });
}

void TMMWave::Changing() {
  // Because the loop runs over a copy, an observer removed by another during the round is still
  // called once; what it captured must outlive the round.
  auto observers = FChangingObservers;
  for (auto& [id, fn] : observers) {
    if (fn) {
      fn(this);
    }
  }
}

void TMMWave::Changed() {
  auto observers = FObservers; // an observer may unregister itself
  for (auto& [id, fn] : observers) {
    if (fn) {
      fn(this);
    }
  }
}

void TMMWave::FreeFile() {
  if (FDesc) {
    if (FDesc->Handle) {
      // The result is dropped here, so a writer that must know of a failure calls CloseFile
      // itself, at the latest from a Changing observer.
      FinalizeFile(*FDesc);
    }
    FreeDescriptor(FDesc);
  }
  FOpened = false;
  FPosition = 0;
  FBytesLeft = 0;
}

} // namespace brimla::audio
