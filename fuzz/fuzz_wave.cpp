// Parses any bytes as a WAVE file and reads all of its data, as playback
// and the encoder shell do with a file a user picked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/MMWaveIO.h"

using namespace brimla::audio;

namespace {
std::string TempPath() {
  // Memory-backed when possible: every input goes through a real file.
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/fuzz_wave_" + std::to_string(getpid()) +
         ".wav";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const std::string path = TempPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    return 0;
  }
  std::fwrite(Data, 1, Size, f);
  std::fclose(f);

  TWaveIODescPtr d;
  if (ParseFile(path, RIFF_FILE, d) == WIOERR_NOERROR) {
    if (d->DataBytes < 0 || d->DataOffset + d->DataBytes > static_cast<int64_t>(Size) ||
        d->NumSamples < 0) {
      __builtin_trap(); // the data must lie inside the file
    }
    if (ReopenFile(*d) == WIOERR_NOERROR) {
      std::vector<uint8_t> buf(4096);
      int64_t total = 0, n;
      while ((n = ReadData(*d, buf.data(), static_cast<int64_t>(buf.size()))) > 0) {
        total += n;
      }
      if (total > d->DataBytes) {
        __builtin_trap();
      }
      // Seeking into the middle and reading again must stay inside the data too.
      if (Seek(*d, d->NumSamples / 2) == WIOERR_NOERROR) {
        while (ReadData(*d, buf.data(), static_cast<int64_t>(buf.size())) > 0) {
        }
      }
    }
    FreeDescriptor(d);
  }
  return 0;
}
