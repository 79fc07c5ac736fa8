// The wave I/O layer: one descriptor per WAVE file and the functions that
// parse, create, read, write, seek and finalise it. Results are 0 or an
// error number; byte counts are -1 without an open file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/MMRIFF.h"
#include "audio/MMSystem.h"

namespace brimla::audio {

// Open kinds of a descriptor. Only files are used by this system.
constexpr uint32_t RIFF_FILE = 0x0001;
constexpr uint32_t RIFF_RESOURCE = 0x0002;
constexpr uint32_t RIFF_MEMORY = 0x0004;
constexpr uint32_t RIFF_RAWFILE = 0x0010;

// Error numbers of the layer.
constexpr int WIOERR_NOERROR = 0;
constexpr int WIOERR_FILEERROR = 1;  // cannot open, read or write the file
constexpr int WIOERR_BADFILE = 2;    // not a RIFF WAVE file
constexpr int WIOERR_BADFORMAT = 3;  // no usable "fmt " chunk
constexpr int WIOERR_NODATA = 4;     // no "data" chunk
constexpr int WIOERR_BADPARAM = 5;   // a call the descriptor does not allow
constexpr int WIOERR_NOTOPEN = 6;    // the descriptor holds no open file
constexpr int WIOERR_WRITEERROR = 7; // the file could not be written

// The standard RIFF INFO identifiers, in slot order.
constexpr int kInfoSlots = 23;
extern const std::array<FOURCC, kInfoSlots> kInfoIds;

// DISP clipboard types written back.
constexpr uint32_t CF_TEXT = 1;
constexpr uint32_t CF_DIB = 8;

struct TWaveDispEntry {
  uint32_t Type = 0;
  std::vector<uint8_t> Data;
};

// One open (or parsed and closed) WAVE file.
struct TWaveIODesc {
  uint32_t Size = 0; // the original block size: at least 127, with the format
  uint32_t Kind = RIFF_FILE;
  std::unique_ptr<TMMIOFile> Handle; // none while closed between operations
  MMCKINFO ckRIFF;
  MMCKINFO ckData;
  int64_t FileSize = 0;
  int64_t DataBytes = 0;
  int64_t DataOffset = 0; // file position of the first sample byte
  int64_t NumSamples = 0;
  int64_t FirstSample = 0;
  int64_t LastSample = 0;
  int64_t BytesLeft = 0; // still to read
  int64_t Position = 0;  // samples, relative to FirstSample
  std::string FileName;
  std::vector<TWaveDispEntry> Disp;
  std::array<std::string, kInfoSlots> Info;
  TWaveFormatPtr Format; // whole, with codec bytes
  // Made by CreateFile and not finalised yet.
  bool Created = false;
  // A RIFF header cannot describe a larger file; writes stop short of it.
  int64_t MaxFileSize = 0;
};

using TWaveIODescPtr = std::unique_ptr<TWaveIODesc>;

// A new, closed descriptor for Format (copied whole).
TWaveIODescPtr NewDescriptor(const WAVEFORMATEX* Format);

int ParseFile(const std::string& Name, uint32_t Kind, TWaveIODescPtr& Desc);
int CreateFile(TWaveIODesc& Desc, const std::string& Name);
int ReopenFile(TWaveIODesc& Desc);
int SetIOBuffer(TWaveIODesc& Desc, int32_t Size);
int Seek(TWaveIODesc& Desc, int64_t Sample);
int64_t ReadData(TWaveIODesc& Desc, void* Buffer, int64_t Len);
int64_t WriteData(TWaveIODesc& Desc, const void* Data, int64_t Count);
// Writes the sizes of the data written so far into the header of a file
// being written, without closing it, so that other programs can read it.
// Durable: the data is on the disk before the header that names it (one
// sync; the header reaches the disk with the next); otherwise the header is
// only written.
int UpdateSizes(TWaveIODesc& Desc, bool Durable = true);
// Completes the chunks and closes. The result is for tests; callers of the
// system ignore it, as a failed finalisation leaves a readable file anyway.
int FinalizeFile(TWaveIODesc& Desc);
void FreeDescriptor(TWaveIODescPtr& Desc);

// Path helpers.
bool wioIsValidPath(const std::string& Name);
bool wioFileExists(const std::string& Name);
bool wioFileDelete(const std::string& Name);

// The largest file a new descriptor may grow to. The default is what a RIFF
// header can describe; tests set a small one to reach the limit quickly.
int64_t wioFileSizeLimit();
void wioSetFileSizeLimit(int64_t Bytes);
constexpr int64_t kRiffFileSizeLimit = 0xFFFFFFFFll;

} // namespace brimla::audio
