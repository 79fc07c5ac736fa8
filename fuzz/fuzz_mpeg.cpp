// MPEG header and ID3v1 reader on a file of any bytes; then a tag written
// into it must end the file exactly once.
#include "formats/MPGTools.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using brimla::formats::TMPEGAudio;

namespace {

void Check(bool Ok, const char* What) {
  if (!Ok) {
    std::fprintf(stderr, "check failed: %s\n", What);
    std::abort();
  }
}

long long SizeOf(const std::string& Name) {
  struct stat St {};
  return ::stat(Name.c_str(), &St) == 0 ? static_cast<long long>(St.st_size) : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // One file per process, kept in memory and overwritten by each input.
  static const std::string Name = "/dev/shm/fuzz_mpeg_" + std::to_string(::getpid()) + ".mp3";
  if (FILE* F = std::fopen(Name.c_str(), "wb")) {
    std::fwrite(Data, 1, Size, F);
    std::fclose(F);
  } else {
    return 0;
  }
  TMPEGAudio A;
  const int Rc = A.SetFileName(Name);
  if (Rc == 0) {
    Check(A.Version() >= 1 && A.Version() <= 3 && A.Layer() >= 1 && A.Layer() <= 3, "version");
    Check(A.SampleRate() > 0 && A.FirstFrame() < A.FileLength(), "stream");
  } else {
    Check(A.Header() == "BAD", "no stream, no tag");
  }
  // Files of five bytes or fewer are expected to report a length of 0.
  Check(A.FileLength() == (Size > 5 ? static_cast<long long>(Size) : 0), "length");

  // The low bit of the first byte decides whether the input also goes through the tag writer.
  if (Size > 0 && (Data[0] & 1) != 0) {
    const bool HadTag = Size > 128 && std::memcmp(Data + Size - 128, "TAG", 3) == 0;
    // Up to 40 bytes, more than the 30 an ID3v1 title holds, so that overlong titles are tried as
    // well.
    A.SetTitle(std::string(reinterpret_cast<const char*>(Data), Size > 40 ? 40 : Size));
    A.SetTrack(Data[Size - 1]);
    Check(A.WriteTag() == 0, "write");
    // An old tag is replaced, not followed by a second: 1000 bytes with a tag stay 1000, without
    // one they become 1128.
    Check(SizeOf(Name) == static_cast<long long>(Size) - (HadTag ? 128 : 0) + 128, "one tag");
  }
  return 0;
}
