// Buffered file I/O and RIFF chunk records for the wave I/O layer: what the
// multimedia file I/O functions did for RIFF files, over a plain descriptor.
// Offsets are 64-bit throughout, so files beyond what a RIFF header can
// describe are still addressed correctly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brimla::audio {

using FOURCC = uint32_t;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_WAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC FOURCC_FMT = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC FOURCC_DATA = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC FOURCC_FACT = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC FOURCC_DISP = mmioFOURCC('D', 'I', 'S', 'P');
constexpr FOURCC FOURCC_INFO = mmioFOURCC('I', 'N', 'F', 'O');

// Set on a chunk whose size field must be rewritten before the file is closed.
constexpr uint32_t MMIO_DIRTY = 0x10000000;

// One chunk: identifier, size, form or list type, where its data starts.
struct MMCKINFO {
  FOURCC ckid = 0;
  uint32_t cksize = 0;
  FOURCC fccType = 0;
  int64_t dwDataOffset = 0;
  uint32_t dwFlags = 0;
};

inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

enum class TMMIOMode { Read, ReadWrite, Create };

// A regular file with one buffer used either for reading ahead or for
// collecting writes. Transfers of at least a buffer's size bypass it.
// A write that fails is remembered by offset: everything before the lowest
// failed offset is known to be on disk, so callers can keep headers honest.
class TMMIOFile {
public:
  static constexpr size_t kDefaultBuffer = 8192;

  TMMIOFile() = default;
  // Releases the descriptor; unflushed writes are dropped (Close finishes).
  ~TMMIOFile();
  TMMIOFile(const TMMIOFile&) = delete;
  TMMIOFile& operator=(const TMMIOFile&) = delete;

  // Only regular files open; FIFOs and devices are refused without blocking.
  bool Open(const std::string& Name, TMMIOMode Mode);
  // Flushes and closes; false when the flush or the close failed.
  bool Close();
  bool IsOpen() const { return FHandle >= 0; }
  bool Writable() const { return FWritable; }

  // Flushes and replaces the buffer (Size 0 keeps the current size).
  bool SetBuffer(size_t Size);
  size_t BufferSize() const { return FBufSize; }

  // Bytes read (short only at the end of the file), or -1 on error.
  int64_t Read(void* Dst, int64_t Count);
  // All bytes taken, or false.
  bool Write(const void* Src, int64_t Count);
  bool Seek(int64_t Offset);
  int64_t Tell() const { return FPos; }
  bool Flush();
  // Makes what was written durable (fdatasync).
  bool Sync();
  // Writes at Offset directly, after flushing; the position is kept.
  bool WriteAt(int64_t Offset, const void* Src, size_t Count);
  // Reads at Offset directly, ignoring the buffer; bytes read or -1.
  int64_t ReadAt(int64_t Offset, void* Dst, size_t Count);
  // Size on disk plus what is waiting in the buffer; -1 on error.
  int64_t Size() const;
  bool Truncate(int64_t Size);

  // The lowest offset at which a write did not reach the file, or -1.
  int64_t ErrorOffset() const { return FErrorOffset; }

private:
  bool WriteAll(int64_t Offset, const uint8_t* Src, size_t Count);
  void NoteError(int64_t Offset);

  int FHandle = -1;
  bool FWritable = false;
  std::unique_ptr<uint8_t[]> FBuf;
  size_t FBufSize = 0;
  // Read mode: FBuf holds the file's bytes [FBufStart, FBufStart + FBufLen).
  // Write mode: FBuf holds bytes still to be written there, FPos at their end.
  bool FWriteMode = false;
  int64_t FBufStart = 0;
  size_t FBufLen = 0;
  int64_t FPos = 0;
  int64_t FErrorOffset = -1;
};

} // namespace brimla::audio
