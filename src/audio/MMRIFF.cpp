/*
 * Reads and writes a regular file at 64-bit offsets through one buffer that holds either
 * read-ahead or pending writes, with FWriteMode telling which. Read and Write switch the mode
 * themselves: Read flushes pending bytes first, Write discards the read-ahead. FPos is the logical
 * position, kept here and not in the descriptor, since transfers use pread and pwrite with
 * explicit offsets. Failed writes are noted by NoteError, whose lowest offset outlives Close until
 * the next successful Open.
 */
#include "audio/MMRIFF.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimla::audio {

TMMIOFile::~TMMIOFile() {
  if (FHandle >= 0) {
    ::close(FHandle);
  }
}

bool TMMIOFile::Open(const std::string& Name, TMMIOMode Mode) {
  if (FHandle >= 0 || Name.empty()) {
    return false;
  }
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (Mode) {
  case TMMIOMode::Read:
    flags |= O_RDONLY;
    break;
  case TMMIOMode::ReadWrite:
    flags |= O_RDWR;
    break;
  case TMMIOMode::Create:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  }
  // Non-blocking only for the open itself: a FIFO must not wait for a writer.
  int fd = ::open(Name.c_str(), flags, 0666);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which could otherwise overwrite the reason the caller reads from errno.
    errno = EINVAL;
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FHandle = fd;
  FWritable = Mode != TMMIOMode::Read;
  FWriteMode = false;
  FBufStart = 0;
  FBufLen = 0;
  FPos = 0;
  FErrorOffset = -1;
  if (!FBuf) {
    FBufSize = kDefaultBuffer;
    FBuf.reset(new uint8_t[FBufSize]);
  }
  return true;
}

bool TMMIOFile::Close() {
  if (FHandle < 0) {
    return true;
  }
  bool ok = Flush();
  if (::close(FHandle) != 0) {
    ok = false;
  }
  FHandle = -1;
  FBufLen = 0;
  FWriteMode = false;
  return ok;
}

// Works on a closed file too: Flush then makes the result false, yet a new buffer is installed and
// Open keeps it.
bool TMMIOFile::SetBuffer(size_t Size) {
  bool ok = Flush();
  FBufLen = 0;
  FWriteMode = false;
  if (Size != 0 && Size != FBufSize) {
    FBuf.reset(new uint8_t[Size]);
    FBufSize = Size;
  }
  return ok;
}

void TMMIOFile::NoteError(int64_t Offset) {
  // After failures at 16384 and then 8192 the value is 8192; a later one at 20000 leaves it.
  if (FErrorOffset < 0 || Offset < FErrorOffset) {
    FErrorOffset = Offset;
  }
}

bool TMMIOFile::WriteAll(int64_t Offset, const uint8_t* Src, size_t Count) {
  while (Count > 0) {
    ssize_t n = ::pwrite(FHandle, Src, Count, Offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero counts as failure too, or the loop could spin without progress. After a partial write
    // Offset has advanced, so the noted offset is that of the first missing byte.
    if (n <= 0) {
      NoteError(Offset);
      return false;
    }
    Src += n;
    Offset += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

// Bytes still waiting in FBuf are not covered, so Flush has to come first.
bool TMMIOFile::Sync() {
  return FHandle >= 0 && fdatasync(FHandle) == 0;
}

bool TMMIOFile::Flush() {
  if (FHandle < 0) {
    return false;
  }
  if (!FWriteMode || FBufLen == 0) {
    return true;
  }
  bool ok = WriteAll(FBufStart, FBuf.get(), FBufLen);
  // What did not reach the file is dropped; the error offset tells where.
  FBufStart = FPos;
  FBufLen = 0;
  return ok;
}

int64_t TMMIOFile::Read(void* Dst, int64_t Count) {
  if (FHandle < 0 || Count < 0) {
    return -1;
  }
  if (FWriteMode) {
    if (!Flush()) {
      return -1;
    }
    FWriteMode = false;
    FBufLen = 0;
  }
  auto* out = static_cast<uint8_t*>(Dst);
  int64_t done = 0;
  while (done < Count) {
    // Seek leaves the read-ahead alone, so this test decides whether FPos still falls inside it.
    // With 8192 bytes buffered from 0, FPos 100 and Count 20000, 8092 bytes are copied here and
    // the other 11908 are read straight into Dst below.
    if (FPos >= FBufStart && FPos < FBufStart + static_cast<int64_t>(FBufLen)) {
      auto inBuf = static_cast<size_t>(FBufStart + static_cast<int64_t>(FBufLen) - FPos);
      size_t n = static_cast<size_t>(std::min<int64_t>(Count - done, static_cast<int64_t>(inBuf)));
      std::memcpy(out + done, FBuf.get() + (FPos - FBufStart), n);
      FPos += static_cast<int64_t>(n);
      done += static_cast<int64_t>(n);
      continue;
    }
    int64_t rest = Count - done;
    if (rest >= static_cast<int64_t>(FBufSize)) {
      ssize_t n = ::pread(FHandle, out + done, static_cast<size_t>(rest), FPos);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        // Bytes already delivered win over the error; -1 is returned only when there are none.
        return done > 0 ? done : -1;
      }
      if (n == 0) {
        break;
      }
      FPos += n;
      done += n;
      continue;
    }
    ssize_t n = ::pread(FHandle, FBuf.get(), FBufSize, FPos);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      FBufLen = 0;
      return done > 0 ? done : -1;
    }
    FBufStart = FPos;
    FBufLen = static_cast<size_t>(n);
    if (n == 0) {
      break;
    }
  }
  return done;
}

bool TMMIOFile::Write(const void* Src, int64_t Count) {
  if (FHandle < 0 || !FWritable || Count < 0) {
    return false;
  }
  if (!FWriteMode) {
    // The read-ahead would go stale under the write.
    FWriteMode = true;
    FBufStart = FPos;
    FBufLen = 0;
  }
  auto* in = static_cast<const uint8_t*>(Src);
  auto count = static_cast<size_t>(Count);
  // Strictly less, so a write that exactly fills the buffer goes out at once.
  if (FBufLen + count < FBufSize) {
    std::memcpy(FBuf.get() + FBufLen, in, count);
    FBufLen += count;
    FPos += Count;
    return true;
  }
  // Top the buffer up so that the file is written in whole buffers.
  size_t take = FBufSize - FBufLen;
  std::memcpy(FBuf.get() + FBufLen, in, take);
  FBufLen += take;
  FPos += static_cast<int64_t>(take);
  in += take;
  count -= take;
  if (!Flush()) {
    return false;
  }
  if (count >= FBufSize) {
    // With an 8192-byte buffer holding 8000, a write of 20000 first adds 192 and flushes; of the
    // 19808 left, 16384 go out directly and 3424 wait in the buffer.
    size_t direct = count - count % FBufSize;
    if (!WriteAll(FPos, in, direct)) {
      FPos += static_cast<int64_t>(direct);
      FBufStart = FPos;
      return false;
    }
    FPos += static_cast<int64_t>(direct);
    in += direct;
    count -= direct;
  }
  FBufStart = FPos;
  std::memcpy(FBuf.get(), in, count);
  FBufLen = count;
  FPos += static_cast<int64_t>(count);
  return true;
}

bool TMMIOFile::Seek(int64_t Offset) {
  if (FHandle < 0 || Offset < 0) {
    return false;
  }
  bool ok = true;
  if (FWriteMode && Offset != FPos) {
    ok = Flush();
    // Flush left FBufStart at the old position; the next pending bytes belong at Offset.
    FBufStart = Offset;
  }
  FPos = Offset;
  return ok;
}

bool TMMIOFile::WriteAt(int64_t Offset, const void* Src, size_t Count) {
  if (FHandle < 0 || !FWritable || !Flush()) {
    return false;
  }
  if (!FWriteMode) {
    FBufLen = 0; // may cover the bytes being replaced
  }
  return WriteAll(Offset, static_cast<const uint8_t*>(Src), Count);
}

int64_t TMMIOFile::ReadAt(int64_t Offset, void* Dst, size_t Count) {
  if (FHandle < 0 || (FWriteMode && !Flush())) {
    return -1;
  }
  size_t done = 0;
  auto* out = static_cast<uint8_t*>(Dst);
  while (done < Count) {
    ssize_t n = ::pread(FHandle, out + done, Count - done, Offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TMMIOFile::Size() const {
  if (FHandle < 0) {
    return -1;
  }
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) {
    return -1;
  }
  int64_t size = st.st_size;
  // Pending bytes may overwrite the middle of the file, so the larger end counts: 10000 on disk
  // with 500 pending at 4000 is still 10000.
  if (FWriteMode && FBufLen > 0) {
    size = std::max(size, FBufStart + static_cast<int64_t>(FBufLen));
  }
  return size;
}

bool TMMIOFile::Truncate(int64_t Size) {
  if (FHandle < 0 || !FWritable || !Flush()) {
    return false;
  }
  // The read-ahead could hold bytes past the new end. FPos is not moved, even if it now lies
  // beyond it.
  if (!FWriteMode) {
    FBufLen = 0;
  }
  int rc;
  do {
    rc = ::ftruncate(FHandle, Size);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

} // namespace brimla::audio
