#include "audio/MMWaveIO.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/MMDSPObj.h"

namespace brimla::audio {

static_assert(std::endian::native == std::endian::little,
              "WAVEFORMATEX is copied to and from files as it lies in memory");

// The place in this table is the index into TWaveIODesc::Info, for InfoIndex when reading and for
// BuildTrailer when writing. Moving an entry moves its text to another slot.
const std::array<FOURCC, kInfoSlots> kInfoIds = {
    mmioFOURCC('I', 'A', 'R', 'L'), mmioFOURCC('I', 'A', 'R', 'T'), mmioFOURCC('I', 'C', 'M', 'S'),
    mmioFOURCC('I', 'C', 'M', 'T'), mmioFOURCC('I', 'C', 'O', 'P'), mmioFOURCC('I', 'C', 'R', 'D'),
    mmioFOURCC('I', 'C', 'R', 'P'), mmioFOURCC('I', 'D', 'I', 'M'), mmioFOURCC('I', 'D', 'P', 'I'),
    mmioFOURCC('I', 'E', 'N', 'G'), mmioFOURCC('I', 'G', 'N', 'R'), mmioFOURCC('I', 'K', 'E', 'Y'),
    mmioFOURCC('I', 'L', 'G', 'T'), mmioFOURCC('I', 'M', 'E', 'D'), mmioFOURCC('I', 'N', 'A', 'M'),
    mmioFOURCC('I', 'P', 'L', 'T'), mmioFOURCC('I', 'P', 'R', 'D'), mmioFOURCC('I', 'S', 'B', 'J'),
    mmioFOURCC('I', 'S', 'F', 'T'), mmioFOURCC('I', 'S', 'H', 'P'), mmioFOURCC('I', 'S', 'R', 'C'),
    mmioFOURCC('I', 'S', 'R', 'F'), mmioFOURCC('I', 'T', 'C', 'H')};

namespace {

// Descriptors copy this when they are made, created or reopened, so a change does not reach a file
// that is already open.
std::atomic<int64_t> gFileSizeLimit{kRiffFileSizeLimit};

// Limits that keep every unit conversion of a file up to 1 TiB inside 64 bits.
constexpr uint32_t kMaxSampleRate = 1u << 22;
constexpr uint32_t kMaxAvgBytes = 1u << 28;
// cbSize has 16 bits, so a format cannot describe more than 65535 bytes after the fixed part; a
// longer chunk is cut to this.
constexpr uint32_t kMaxFormatBytes = sizeof(WAVEFORMATEX) + 0xFFFF;

// A chunk identifier as writers make them: printable characters, no leading space.
bool PlausibleId(FOURCC Id) {
  for (int i = 0; i < 4; ++i) {
    // The first character lies in the low byte. A space is refused there alone, so "fmt " with its
    // trailing space passes.
    auto c = static_cast<uint8_t>(Id >> (8 * i));
    if (c < 0x20 || c > 0x7E || (i == 0 && c == 0x20)) {
      return false;
    }
  }
  return true;
}

// Chunks that commonly follow the data; a truncated one still marks its end.
bool KnownTrailingId(FOURCC Id) {
  static const FOURCC known[] = {FOURCC_LIST,
                                 FOURCC_FACT,
                                 FOURCC_DISP,
                                 mmioFOURCC('J', 'U', 'N', 'K'),
                                 mmioFOURCC('P', 'A', 'D', ' '),
                                 mmioFOURCC('c', 'u', 'e', ' '),
                                 mmioFOURCC('s', 'm', 'p', 'l'),
                                 mmioFOURCC('b', 'e', 'x', 't'),
                                 mmioFOURCC('i', 'd', '3', ' '),
                                 mmioFOURCC('I', 'D', '3', ' ')};
  return std::find(std::begin(known), std::end(known), Id) != std::end(known);
}

// Walks chunk headers up to End, which is the end of the RIFF data or of one LIST. It borrows the
// file and moves its position with each header read, so callers keep a position of their own.
class TChunkWalker {
public:
  TChunkWalker(TMMIOFile& F, int64_t End) : FFile(F), FEnd(End) {}

  // False when fewer than 8 bytes are left before the end, which is how a walk normally stops.
  bool Header(int64_t Pos, FOURCC& Id, uint32_t& Size) {
    uint8_t h[8];
    // Through the buffer: a file of many small chunks costs no call per chunk.
    if (Pos + 8 > FEnd || !FFile.Seek(Pos) || FFile.Read(h, 8) != 8) {
      return false;
    }
    Id = GetLE32(h);
    Size = GetLE32(h + 4);
    return true;
  }

  // Whether a believable chunk header lies at Pos.
  bool ChunkAt(int64_t Pos) {
    FOURCC id;
    uint32_t size;
    if (!Header(Pos, id, size) || !PlausibleId(id)) {
      return false;
    }
    // The sum is made in 64 bits, so a size near 4 GiB does not wrap round and look as if it
    // fitted.
    return Pos + 8 + static_cast<int64_t>(size) <= FEnd || KnownTrailingId(id);
  }

  // Where the chunk after one at Start with Size data bytes begins. Some
  // writers leave out the pad byte after an odd size; their next header
  // then starts one byte early.
  int64_t Next(int64_t Start, uint32_t Size) {
    // Start is the position of the header, not of the data. A chunk at 100 with 5 data bytes ends
    // with its pad byte at 114; if no header is found there but one is at 113, the pad was left
    // out and 113 is returned.
    int64_t next = Start + 8 + Size + (Size & 1);
    if ((Size & 1) && !ChunkAt(next) && ChunkAt(next - 1)) {
      return next - 1;
    }
    return next;
  }

private:
  TMMIOFile& FFile;
  int64_t FEnd;
};

// Gives kInfoSlots for an identifier that is not in the table, so the result has to be checked
// before it is used as an index.
uint32_t InfoIndex(FOURCC Id) {
  auto it = std::find(kInfoIds.begin(), kInfoIds.end(), Id);
  return static_cast<uint32_t>(it - kInfoIds.begin());
}

// Without a zero the text runs to the end of the bytes; a start beyond them gives an empty text.
std::string TextUpToZero(const std::vector<uint8_t>& Bytes, size_t From) {
  if (From >= Bytes.size()) {
    return {};
  }
  auto begin = Bytes.begin() + static_cast<std::ptrdiff_t>(From);
  auto end = std::find(begin, Bytes.end(), uint8_t{0});
  return std::string(begin, end);
}

// A short read counts as a failure, though Out has its full size by then. A count of 0 succeeds
// without touching the file.
bool ReadBytes(TMMIOFile& F, int64_t Pos, size_t Count, std::vector<uint8_t>& Out) {
  Out.resize(Count);
  return Count == 0 || F.ReadAt(Pos, Out.data(), Count) == static_cast<int64_t>(Count);
}

// Start lies behind the "INFO" type, on the first entry. When an identifier comes twice, the later
// text replaces the earlier one.
void ReadInfoList(TMMIOFile& F, int64_t Start, int64_t End, TWaveIODesc& D) {
  TChunkWalker walk(F, End);
  int64_t pos = Start;
  FOURCC id;
  uint32_t size;
  std::vector<uint8_t> text;
  while (walk.Header(pos, id, size)) {
    uint32_t slot = InfoIndex(id);
    if (slot < kInfoSlots) {
      // A text that claims 100 bytes with 20 left in the list is read as 20.
      auto len = static_cast<size_t>(std::min<int64_t>(size, End - (pos + 8)));
      if (ReadBytes(F, pos + 8, len, text)) {
        D.Info[slot] = TextUpToZero(text, 0);
      }
    }
    pos = walk.Next(pos, size);
  }
}

// Reads the "fmt " chunk whole; shorter historical forms get zero defaults.
TWaveFormatPtr ReadFormat(TMMIOFile& F, int64_t Pos, uint32_t Size) {
  // At least 14 bytes are needed, the part up to and including the block alignment. The rest of a
  // shorter form comes from calloc's zeros.
  size_t n = std::min<uint32_t>(Size, kMaxFormatBytes);
  if (n < 14) {
    return nullptr;
  }
  std::vector<uint8_t> raw;
  if (!ReadBytes(F, Pos, n, raw)) {
    return nullptr;
  }
  size_t alloc = std::max(n, sizeof(WAVEFORMATEX));
  auto* f = static_cast<WAVEFORMATEX*>(std::calloc(1, alloc));
  if (!f) {
    return nullptr;
  }
  TWaveFormatPtr fmt(f);
  std::memcpy(f, raw.data(), n);
  if (n < sizeof(WAVEFORMATEX)) {
    f->cbSize = 0;
  } else {
    // Extra bytes that the chunk does not hold are not claimed: a cbSize of 50 with 22 bytes
    // present becomes 22, so cbSize stays within the allocation.
    f->cbSize = static_cast<uint16_t>(std::min<size_t>(f->cbSize, n - sizeof(WAVEFORMATEX)));
  }
  return fmt;
}

// Repairs and checks the format once the data chunk is known; false when the
// file cannot be played with it. The data size is rounded with the stored
// block alignment before PCM fields are recomputed.
bool FinishFormat(WAVEFORMATEX& F, int64_t& DataBytes) {
  if (F.nChannels == 0 || F.nSamplesPerSec == 0 || F.nSamplesPerSec > kMaxSampleRate) {
    return false;
  }
  bool pcm = F.wFormatTag == WAVE_FORMAT_PCM;
  if (pcm && F.wBitsPerSample == 0) {
    // The 14-byte form carries no sample size; the block alignment tells it.
    F.wBitsPerSample = static_cast<uint16_t>(F.nBlockAlign * 8 / F.nChannels);
  }
  uint64_t pcmAlign = static_cast<uint64_t>(F.wBitsPerSample) * F.nChannels / 8;
  uint64_t align = F.nBlockAlign != 0 ? F.nBlockAlign : (pcm ? pcmAlign : 0);
  if (align == 0) {
    return false;
  }
  // Drops an incomplete last block: 1003 bytes with an alignment of 4 become 1000.
  DataBytes -= DataBytes % static_cast<int64_t>(align);
  if (pcm) {
    // For PCM the stored rates are replaced by computed ones: 16 bits in stereo make 4 bytes a
    // block, and at 44100 samples a second 176400 bytes. The 64-bit product is checked before it
    // is narrowed into the header fields.
    uint64_t avg = pcmAlign * F.nSamplesPerSec;
    if (pcmAlign == 0 || pcmAlign > 0xFFFF || avg > 0xFFFFFFFFu) {
      return false;
    }
    F.nBlockAlign = static_cast<uint16_t>(pcmAlign);
    F.nAvgBytesPerSec = static_cast<uint32_t>(avg);
  }
  // The byte rate is bounded from below too, at one byte for 64 samples. At 44100 samples a
  // second, 690 bytes pass and 689 do not.
  if (F.nBlockAlign == 0 || F.nAvgBytesPerSec == 0 || F.nAvgBytesPerSec > kMaxAvgBytes ||
      static_cast<uint64_t>(F.nAvgBytesPerSec) * 64 < F.nSamplesPerSec) {
    return false;
  }
  return true;
}

// An upper bound for what FinalizeFile appends, so that WriteData can keep that much free. Each
// text counts 2 bytes for its closing zero and pad: 5 characters count as 15 bytes and take 14 in
// the file. Entries that BuildTrailer leaves out are counted as well.
int64_t TrailerBytes(const TWaveIODesc& D) {
  int64_t bytes = 1 + 12; // pad of the data, "fact"
  for (const auto& e : D.Disp) {
    bytes += 8 + 4 + static_cast<int64_t>(e.Data.size()) + 2;
  }
  bool info = false;
  for (const auto& t : D.Info) {
    if (!t.empty()) {
      bytes += 8 + static_cast<int64_t>(t.size()) + 2;
      info = true;
    }
  }
  return info ? bytes + 12 : bytes;
}

// The size field leaves out the pad byte: 5 data bytes take 14 in the file, while the field says
// 5.
void PutChunk(std::vector<uint8_t>& Out, FOURCC Id, const uint8_t* Data, size_t Size) {
  uint8_t h[8];
  PutLE32(h, Id);
  PutLE32(h + 4, static_cast<uint32_t>(Size));
  Out.insert(Out.end(), h, h + 8);
  Out.insert(Out.end(), Data, Data + Size);
  if (Size & 1) {
    Out.push_back(0);
  }
}

// "fact", the DISP entries and the INFO list that follow the data.
std::vector<uint8_t> BuildTrailer(const TWaveIODesc& D) {
  std::vector<uint8_t> out;
  uint8_t fact[4];
  PutLE32(fact, static_cast<uint32_t>(std::min<int64_t>(D.NumSamples, 0xFFFFFFFF)));
  PutChunk(out, FOURCC_FACT, fact, 4);
  for (const auto& e : D.Disp) {
    // The body opens with the 4-byte type, the same layout ParseFile takes apart. Empty entries
    // and types other than text and DIB are left out.
    std::vector<uint8_t> body(4);
    PutLE32(body.data(), e.Type);
    if (e.Type == CF_TEXT) {
      std::string text = TextUpToZero(e.Data, 0);
      if (text.empty()) {
        continue;
      }
      body.insert(body.end(), text.begin(), text.end());
      body.push_back(0);
    } else if (e.Type == CF_DIB && !e.Data.empty()) {
      body.insert(body.end(), e.Data.begin(), e.Data.end());
    } else {
      continue;
    }
    PutChunk(out, FOURCC_DISP, body.data(), body.size());
  }
  std::vector<uint8_t> list(4);
  PutLE32(list.data(), FOURCC_INFO);
  for (size_t i = 0; i < kInfoSlots; ++i) {
    const std::string& t = D.Info[i];
    if (!t.empty()) {
      std::string z(t.c_str()); // up to an embedded zero, then one zero
      PutChunk(list, kInfoIds[i], reinterpret_cast<const uint8_t*>(z.c_str()), z.size() + 1);
    }
  }
  // The list starts with its 4-byte "INFO" type; more than that means at least one text was added.
  if (list.size() > 4) {
    PutChunk(out, FOURCC_LIST, list.data(), list.size());
  }
  return out;
}

// The data bytes known to be on disk: a failed write cuts them short, to
// whole blocks, so that the header never claims what is not there.
int64_t DurableDataBytes(const TWaveIODesc& D) {
  int64_t bytes = D.DataBytes;
  int64_t failed = D.Handle ? D.Handle->ErrorOffset() : -1;
  // With data from byte 44 and a write that failed at 1047, 1003 bytes are sound, or 1000 in
  // blocks of 4. A failure before the data gives 0.
  if (failed >= 0 && failed - D.DataOffset < bytes) {
    bytes = std::max<int64_t>(failed - D.DataOffset, 0);
    bytes -= bytes % std::max<int64_t>(D.Format->nBlockAlign, 1);
  }
  return bytes;
}

// The data size lies in the 4 bytes before the data, the RIFF size at offset 4, where it counts
// everything after the first 8 bytes. The second write is tried even when the first one failed.
bool WriteSizes(TWaveIODesc& D, int64_t DataBytes, int64_t RiffEnd) {
  uint8_t v[4];
  PutLE32(v, static_cast<uint32_t>(DataBytes));
  bool ok = D.Handle->WriteAt(D.DataOffset - 4, v, 4);
  PutLE32(v, static_cast<uint32_t>(RiffEnd - 8));
  return D.Handle->WriteAt(4, v, 4) && ok;
}

void CloseHandle(TWaveIODesc& D) {
  if (D.Handle) {
    D.Handle->Close();
    D.Handle.reset();
  }
}

} // namespace

// The descriptor has no file until CreateFile gives it a name and a handle.
TWaveIODescPtr NewDescriptor(const WAVEFORMATEX* Format) {
  auto d = std::make_unique<TWaveIODesc>();
  d->Format = CopyFormat(Format);
  d->Size = FormatSize(Format) + 127;
  d->MaxFileSize = wioFileSizeLimit();
  return d;
}

// Desc is emptied first and filled on success alone, so after an error it is null. The file is
// closed again on return; ReopenFile has to come before reading data.
int ParseFile(const std::string& Name, uint32_t Kind, TWaveIODescPtr& Desc) {
  Desc.reset();
  if (Kind != RIFF_FILE) {
    return WIOERR_BADPARAM;
  }
  auto file = std::make_unique<TMMIOFile>();
  // Parsing only reads, whatever the file's permissions.
  if (!file->Open(Name, TMMIOMode::Read)) {
    return WIOERR_FILEERROR;
  }
  int64_t fileSize = file->Size();
  uint8_t head[12];
  if (fileSize < 12 || file->ReadAt(0, head, 12) != 12) {
    return WIOERR_BADFILE;
  }
  if (GetLE32(head) != FOURCC_RIFF || GetLE32(head + 8) != FOURCC_WAVE) {
    return WIOERR_BADFILE;
  }
  auto d = std::make_unique<TWaveIODesc>();
  d->Kind = Kind;
  d->FileName = Name;
  d->FileSize = fileSize;
  d->MaxFileSize = wioFileSizeLimit();
  d->ckRIFF = {FOURCC_RIFF, GetLE32(head + 4), FOURCC_WAVE, 8, 0};

  // A RIFF size beyond the file is cut to it. A file larger than a RIFF
  // header can describe, or one whose size was never written, runs to its end.
  int64_t riffEnd = 8 + static_cast<int64_t>(d->ckRIFF.cksize);
  // A size of 0 is what CreateFile leaves in the header until the sizes are written for the first
  // time.
  if (riffEnd > fileSize || d->ckRIFF.cksize < 4 || fileSize > kRiffFileSizeLimit + 8) {
    riffEnd = fileSize;
  }

  TChunkWalker walk(*file, riffEnd);
  TWaveFormatPtr fmt;
  bool seenFmt = false, seenData = false, seenFact = false;
  int64_t dataStart = 0, dataEnd = 0;
  int64_t pos = 12;
  FOURCC id;
  uint32_t size;
  std::vector<uint8_t> bytes;
  while (walk.Header(pos, id, size)) {
    int64_t start = pos + 8;
    // With the format and the data found, a chunk running past the end is given up. Before that it
    // is cut to what is there, so that an interrupted recording can still be opened.
    if (start + static_cast<int64_t>(size) > riffEnd) {
      if (seenFmt && seenData) {
        break;
      }
      size = static_cast<uint32_t>(riffEnd - start);
    }
    int64_t next = walk.Next(pos, size);
    if (id == FOURCC_FMT) {
      // The first format counts; a second one ends the walk and keeps what was found so far.
      if (seenFmt) {
        break;
      }
      seenFmt = true;
      fmt = ReadFormat(*file, start, size);
    } else if (id == FOURCC_DATA) {
      if (seenData) {
        break;
      }
      seenData = true;
      dataStart = start;
      dataEnd = start + size;
      // The data runs up to the header of the chunk that follows. When no
      // believable header follows, the size field is stale (a file never
      // finished, or one past 4 GiB) and the data runs to the end.
      int64_t claimed = start + size;
      // A recording that broke off with a data size of 0 claims to end at byte 44, where it began.
      // If samples and no header follow there, the data is taken to the end. With fewer than 8
      // bytes left there is no room for a header, and the claimed size stands.
      if (claimed < riffEnd && next + 8 <= riffEnd && !walk.ChunkAt(next)) {
        dataEnd = riffEnd;
        break;
      }
    } else if (id == FOURCC_FACT) {
      if (seenFact) {
        break;
      }
      seenFact = true; // the sample count is computed from the data instead
    } else if (id == FOURCC_LIST) {
      uint8_t type[4];
      // The list is walked within its own bounds, past the 4-byte type.
      if (size >= 4 && file->ReadAt(start, type, 4) == 4 && GetLE32(type) == FOURCC_INFO) {
        ReadInfoList(*file, start + 4, start + size, *d);
      }
    } else if (id == FOURCC_DISP) {
      if (size >= 4 && ReadBytes(*file, start, size, bytes)) {
        TWaveDispEntry e;
        e.Type = GetLE32(bytes.data());
        e.Data.assign(bytes.begin() + 4, bytes.end());
        d->Disp.push_back(std::move(e));
      }
    }
    pos = next;
  }
  file.reset();

  if (!fmt) {
    // An unusable format chunk and a missing one are reported as different errors.
    return seenFmt ? WIOERR_BADFORMAT : WIOERR_BADFILE;
  }
  if (!seenData) {
    return WIOERR_NODATA;
  }
  int64_t dataBytes = dataEnd - dataStart;
  // Has to come before the counts below, as it rounds dataBytes and may correct the fields that
  // the conversion to samples uses.
  if (!FinishFormat(*fmt, dataBytes)) {
    return WIOERR_BADFORMAT;
  }
  d->Format = std::move(fmt);
  if (d->Format->wFormatTag == WAVE_FORMAT_PCM) {
    d->Format->cbSize = 0;
  }
  d->Size = FormatSize(d->Format.get()) + 127;
  // The chunk field has 32 bits and is capped; DataBytes keeps the full length.
  d->ckData = {FOURCC_DATA, static_cast<uint32_t>(std::min<int64_t>(dataBytes, 0xFFFFFFFF)), 0,
               dataStart, 0};
  d->DataOffset = dataStart;
  d->DataBytes = dataBytes;
  d->NumSamples = wioBytesToSamples(d->Format.get(), dataBytes);
  d->FirstSample = 0;
  d->LastSample = d->NumSamples;
  d->BytesLeft = dataBytes;
  d->Position = 0;
  Desc = std::move(d);
  return WIOERR_NOERROR;
}

// A descriptor that still has an open handle is refused, so a running recording is not dropped.
// The handle and the counts change after the header was written, so a failure leaves the
// descriptor as it was.
int CreateFile(TWaveIODesc& D, const std::string& Name) {
  if (D.Kind != RIFF_FILE || D.Handle) {
    return WIOERR_BADPARAM;
  }
  if (!D.Format) {
    return WIOERR_BADFORMAT;
  }
  auto file = std::make_unique<TMMIOFile>();
  if (!file->Open(Name, TMMIOMode::Create)) {
    return WIOERR_FILEERROR;
  }
  uint32_t fmtSize = FormatSize(D.Format.get());
  std::vector<uint8_t> head(12);
  PutLE32(head.data(), FOURCC_RIFF);
  PutLE32(head.data() + 4, 0);
  PutLE32(head.data() + 8, FOURCC_WAVE);
  PutChunk(head, FOURCC_FMT, reinterpret_cast<const uint8_t*>(D.Format.get()), fmtSize);
  uint8_t dataHead[8];
  PutLE32(dataHead, FOURCC_DATA);
  PutLE32(dataHead + 4, 0);
  head.insert(head.end(), dataHead, dataHead + 8);
  if (!file->Write(head.data(), static_cast<int64_t>(head.size()))) {
    return WIOERR_WRITEERROR;
  }
  D.Handle = std::move(file);
  D.FileName = Name;
  // Dirty from the start, so even a file that gets no data receives its sizes and trailer in
  // FinalizeFile.
  D.ckRIFF = {FOURCC_RIFF, 0, FOURCC_WAVE, 8, MMIO_DIRTY};
  D.DataOffset = static_cast<int64_t>(head.size());
  D.ckData = {FOURCC_DATA, 0, 0, D.DataOffset, MMIO_DIRTY};
  D.FileSize = D.DataOffset;
  D.DataBytes = 0;
  D.NumSamples = 0;
  D.FirstSample = 0;
  D.LastSample = 0;
  D.BytesLeft = 0;
  D.Position = 0;
  D.Created = true;
  D.MaxFileSize = wioFileSizeLimit();
  return WIOERR_NOERROR;
}

// With a handle already open this just seeks to the stored position.
int ReopenFile(TWaveIODesc& D) {
  if (D.Kind != RIFF_FILE || !D.Format || D.FileName.empty()) {
    return WIOERR_BADPARAM;
  }
  if (!D.Handle) {
    auto file = std::make_unique<TMMIOFile>();
    // Read-only access is the second choice, so that a write-protected file can still be played.
    if (!file->Open(D.FileName, TMMIOMode::ReadWrite) && !file->Open(D.FileName, TMMIOMode::Read)) {
      return WIOERR_FILEERROR;
    }
    D.Handle = std::move(file);
    D.MaxFileSize = wioFileSizeLimit();
  }
  return Seek(D, D.Position);
}

int SetIOBuffer(TWaveIODesc& D, int32_t Size) {
  if (!D.Handle) {
    return WIOERR_NOTOPEN;
  }
  if (D.Kind != RIFF_FILE || Size <= 0) {
    return WIOERR_BADPARAM;
  }
  return D.Handle->SetBuffer(static_cast<size_t>(Size)) ? WIOERR_NOERROR : WIOERR_FILEERROR;
}

int Seek(TWaveIODesc& D, int64_t Sample) {
  if (!D.Handle || !D.Format) {
    return WIOERR_NOTOPEN;
  }
  const WAVEFORMATEX* f = D.Format.get();
  // Sample counts from FirstSample and is held to the last one: with 1000 samples, 5000 becomes
  // 999. Without samples it becomes 0.
  Sample = std::max<int64_t>(std::min(Sample, D.LastSample - D.FirstSample - 1), 0);
  int64_t offset = std::min(wioSamplesToBytes(f, Sample + D.FirstSample), D.DataBytes);
  offset -= offset % std::max<int64_t>(f->nBlockAlign, 1);
  if (!D.Handle->Seek(D.DataOffset + offset)) {
    return WIOERR_FILEERROR;
  }
  // Samples-to-bytes rounds up; the bytes after the data are not sound.
  int64_t end = std::min(wioSamplesToBytes(f, D.LastSample), D.DataBytes);
  D.BytesLeft = std::max<int64_t>(end - offset, 0);
  // Worked out from the offset, since rounding down to a whole block can land before the sample
  // that was asked for.
  D.Position = wioBytesToSamples(f, offset) - D.FirstSample;
  return WIOERR_NOERROR;
}

// Returns -1 without an open file or after a read error, and 0 at the end of the data.
int64_t ReadData(TWaveIODesc& D, void* Buffer, int64_t Len) {
  if (!D.Handle || !D.Format) {
    return -1;
  }
  int64_t n = 0;
  if (D.BytesLeft > 0 && Len > 0) {
    n = D.Handle->Read(Buffer, std::min(Len, D.BytesLeft));
    if (n < 0) {
      D.BytesLeft = 0;
      return -1;
    }
    // Fewer bytes than asked for mean the data is over, so later calls return 0 without reading.
    if (n < Len) {
      D.BytesLeft = 0;
    }
  }
  D.BytesLeft = std::max<int64_t>(D.BytesLeft - n, 0);
  // Counted back from the end: with 1000 samples and 400 bytes left in PCM blocks of 4, the
  // position is 900.
  D.Position = (D.LastSample - D.FirstSample) - wioBytesToSamples(D.Format.get(), D.BytesLeft);
  return n;
}

// A call that cannot apply gives -1; a full file or a failed write gives 0. A buffer goes in whole
// or is refused, so a positive result equals Count.
int64_t WriteData(TWaveIODesc& D, const void* Data, int64_t Count) {
  if (!D.Handle || !D.Format || Count <= 0 || D.Kind == RIFF_RAWFILE) {
    return -1;
  }
  // After a failed write everything from there on is lost; writing on
  // would leave a hole the header could not describe.
  if (D.Handle->ErrorOffset() >= 0) {
    return 0;
  }
  int64_t at = D.Handle->Tell();
  if (at < D.DataOffset) {
    return -1;
  }
  // Writing over existing data does not lengthen the file, so the larger of both ends is tested,
  // together with the trailer that is still to come.
  int64_t end = std::max(at + Count, D.DataOffset + D.DataBytes);
  if (end + TrailerBytes(D) > D.MaxFileSize) {
    return 0;
  }
  if (!D.Handle->Write(Data, Count)) {
    return 0;
  }
  const WAVEFORMATEX* f = D.Format.get();
  // A reopened file becomes dirty with its first write, and FinalizeFile then replaces its old
  // trailer.
  D.ckData.dwFlags |= MMIO_DIRTY;
  int64_t offset = at + Count - D.DataOffset;
  int64_t position = wioBytesToSamples(f, offset);
  D.DataBytes = std::max(D.DataBytes, offset);
  // The counts grow but do not shrink when a write ends inside the existing data.
  if (position > D.NumSamples) {
    D.NumSamples = position;
    D.LastSample = position;
  }
  D.Position = position - D.FirstSample;
  D.BytesLeft = wioSamplesToBytes(f, D.LastSample - position);
  D.FileSize = std::max(D.FileSize, at + Count);
  return Count;
}

int UpdateSizes(TWaveIODesc& D, bool Durable) {
  if (!D.Handle || !D.Format) {
    return WIOERR_NOTOPEN;
  }
  if (D.Kind == RIFF_RAWFILE || !(D.ckData.dwFlags & MMIO_DIRTY)) {
    return WIOERR_NOERROR;
  }
  D.Handle->Flush(); // a failure shows in the durable size
  // Data reaches the disk before a header that claims it, so that after a
  // power cut the sizes never name bytes that are not there, in whatever
  // order the system writes the pages back. The header itself goes with the
  // next sync: one sync an update, which costs the writer the data's write-back.
  if (Durable) {
    D.Handle->Sync();
  }
  int64_t bytes = DurableDataBytes(D);
  bool ok = WriteSizes(D, bytes, D.DataOffset + bytes);
  return ok ? WIOERR_NOERROR : WIOERR_WRITEERROR;
}

// Without a handle this succeeds and does nothing, so a second call is no error. A file that was
// just read is closed without being changed.
int FinalizeFile(TWaveIODesc& D) {
  if (!D.Handle) {
    return WIOERR_NOERROR;
  }
  int rc = WIOERR_NOERROR;
  if (D.Kind != RIFF_RAWFILE && (D.ckData.dwFlags & MMIO_DIRTY) && D.Format) {
    TMMIOFile& f = *D.Handle;
    // Buffered bytes go out first, because a failure among them decides how much data counts as
    // durable.
    f.Flush();
    int64_t bytes = DurableDataBytes(D);
    int64_t dataEnd = D.DataOffset + bytes;
    // Drops a partly written tail and the old trailer of a reopened file.
    if (!f.Truncate(dataEnd)) {
      rc = WIOERR_WRITEERROR;
    }
    // The descriptor is cut to the sound data before BuildTrailer, which takes the sample count
    // for "fact" from it.
    D.DataBytes = bytes;
    D.NumSamples = wioBytesToSamples(D.Format.get(), bytes);
    D.LastSample = D.NumSamples;
    std::vector<uint8_t> trailer;
    // The pad belongs to the RIFF size but not to the data size. With 1001 bytes from offset 44
    // and a trailer of "fact" alone, the data ends at 1045, the file at 1058, and the RIFF size is
    // 1050.
    if (bytes & 1) {
      trailer.push_back(0);
    }
    std::vector<uint8_t> chunks = BuildTrailer(D);
    trailer.insert(trailer.end(), chunks.begin(), chunks.end());
    int64_t riffEnd = dataEnd;
    if (f.Seek(dataEnd) && f.Write(trailer.data(), static_cast<int64_t>(trailer.size())) &&
        f.Flush()) {
      riffEnd += static_cast<int64_t>(trailer.size());
    } else {
      // Without room for the trailer the file ends with its data.
      f.Truncate(dataEnd);
      rc = WIOERR_WRITEERROR;
    }
    // The sizes come last, when it is known whether the trailer got in.
    if (!WriteSizes(D, bytes, riffEnd)) {
      rc = WIOERR_WRITEERROR;
    }
    D.ckRIFF.cksize = static_cast<uint32_t>(riffEnd - 8);
    D.ckRIFF.dwFlags &= ~MMIO_DIRTY;
    D.ckData.cksize = static_cast<uint32_t>(bytes);
    D.ckData.dwFlags &= ~MMIO_DIRTY;
    D.FileSize = riffEnd;
    D.Created = false;
  }
  // Closing can fail as well, and that counts as a failed write.
  if (D.Handle && !D.Handle->Close()) {
    rc = WIOERR_WRITEERROR;
  }
  D.Handle.reset();
  // The format, name and counts stay, so ReopenFile can open the file again from its start.
  D.BytesLeft = 0;
  D.Position = 0;
  return rc;
}

// Closes the file without writing sizes or trailer; a recording has to go through FinalizeFile
// first.
void FreeDescriptor(TWaveIODescPtr& Desc) {
  if (Desc) {
    CloseHandle(*Desc);
    Desc.reset();
  }
}

// The file itself need not exist, but its folder must. A name without a folder is looked for in
// the current one, and an error while asking gives false instead of an exception.
bool wioIsValidPath(const std::string& Name) {
  if (Name.empty() || Name.find('\0') != std::string::npos || Name.back() == '/') {
    return false;
  }
  std::filesystem::path p(Name);
  std::string leaf = p.filename().string();
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.size() > NAME_MAX) {
    return false;
  }
  std::error_code ec;
  std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : ".";
  return std::filesystem::is_directory(folder, ec);
}

// Regular files count, also through a symbolic link; folders and devices do not.
bool wioFileExists(const std::string& Name) {
  struct stat st {};
  return !Name.empty() && ::stat(Name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// False also when there was no such file.
bool wioFileDelete(const std::string& Name) {
  return !Name.empty() && ::unlink(Name.c_str()) == 0;
}

int64_t wioFileSizeLimit() {
  return gFileSizeLimit.load();
}

void wioSetFileSizeLimit(int64_t Bytes) {
  // Zero or a negative value restores the default limit.
  gFileSizeLimit.store(Bytes > 0 ? Bytes : kRiffFileSizeLimit);
}

} // namespace brimla::audio
