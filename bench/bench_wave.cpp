// Recording and playback through the wave file component, against plain
// write(2)/read(2) of the same bytes in 8096-byte buffers to the same folder.
// BRIMLA_BENCH_WAVE_MB sets the size (default 256 MiB); BRIMLA_BENCH_DIR the
// folder (default $TMPDIR or /tmp). Goal: at least 0.9 of the plain
// throughput both ways.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchRatios.h"
#include "audio/MMWaveFile.h"

using namespace brimla::audio;

namespace {

constexpr uint32_t kBuffer = 8096; // the recorder's buffer size

// Rounded down to whole buffers so that loops of full buffers end exactly on the total, which the
// benchmarks compare for equality. 256 MiB is 268435456 bytes, which gives 33156 buffers or
// 268430976 bytes. Text that is not a number reads as 0 and, like a negative size, falls back to
// 256.
int64_t TotalBytes() {
  const char* mb = std::getenv("BRIMLA_BENCH_WAVE_MB");
  int64_t n = mb ? std::atoll(mb) : 256;
  return (n > 0 ? n : 256) * 1024 * 1024 / kBuffer * kBuffer;
}

// A variable that is set but empty counts as not set.
std::string Folder() {
  const char* dir = std::getenv("BRIMLA_BENCH_DIR");
  if (!dir || !*dir) {
    dir = std::getenv("TMPDIR");
  }
  return dir && *dir ? dir : "/tmp";
}

// Built once, so the writer, the reader and the unlink in main() all use the same name. The
// process id keeps runs at the same time apart.
const std::string& PlainPath() {
  static const std::string p = Folder() + "/bench_wave_plain_" + std::to_string(getpid()) + ".raw";
  return p;
}
const std::string& WavePath() {
  static const std::string p = Folder() + "/bench_wave_file_" + std::to_string(getpid()) + ".wav";
  return p;
}

std::vector<char> Samples() {
  std::vector<char> b(kBuffer);
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<char>(i * 7 + 3);
  }
  return b;
}

// Leaves its file behind for BM_PlainRead. Opening and closing are timed here as they are for the
// component.
void BM_PlainWrite(benchmark::State& State) {
  std::vector<char> buf = Samples();
  int64_t total = TotalBytes();
  for (auto _ : State) {
    int fd = ::open(PlainPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t done = 0; done < total; done += kBuffer) {
      // A failed open ends up here too, since a write to descriptor -1 fails.
      if (::write(fd, buf.data(), kBuffer) != kBuffer) {
        State.SkipWithError("write failed");
        break;
      }
    }
    ::close(fd);
  }
  State.SetBytesProcessed(State.iterations() * total);
}

void BM_ComponentWrite(benchmark::State& State) {
  // One allocation holds the header and, behind it, room for one buffer of samples.
  std::vector<char> block(sizeof(ChainHeader) + kBuffer);
  auto* h = reinterpret_cast<ChainHeader*>(block.data());
  h->lpData = HeaderData(h);
  h->dwBufferLength = kBuffer;
  std::vector<char> samples = Samples();
  std::memcpy(h->lpData, samples.data(), kBuffer);
  int64_t total = TotalBytes();
  WAVEFORMATEX fmt{};
  MakePCMFormat(fmt, 16, 2, 44100);
  // Supplies the format to the file. It is declared outside the loop because each file is given
  // its address and must not outlive it.
  TMMDSPComponent source;
  source.SetWaveFormat(&fmt);
  for (auto _ : State) {
    TMMWaveFile file;
    // The first iteration creates the file, so it cannot be required to exist.
    file.Wave().SetFileMustExist(false);
    file.Wave().SetFileName(WavePath());
    file.SetInput(&source);
    file.Open();
    file.Start();
    for (int64_t done = 0; done < total; done += kBuffer) {
      h->dwBytesRecorded = kBuffer;
      file.BufferReady(h);
    }
    if (file.Wave().LengthBytes() != total) {
      State.SkipWithError("the component did not write everything");
    }
    file.Close();
  }
  State.SetBytesProcessed(State.iterations() * total);
}

// Needs the file BM_PlainWrite left. The loop stops at the end of the file and on an error alike;
// the byte count tells them apart.
void BM_PlainRead(benchmark::State& State) {
  std::vector<char> buf(kBuffer);
  int64_t total = TotalBytes();
  for (auto _ : State) {
    int fd = ::open(PlainPath().c_str(), O_RDONLY);
    int64_t got = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), kBuffer)) > 0) {
      got += n;
    }
    ::close(fd);
    if (got != total) {
      State.SkipWithError("short read");
    }
  }
  State.SetBytesProcessed(State.iterations() * total);
}

void BM_ComponentRead(benchmark::State& State) {
  std::vector<char> block(sizeof(ChainHeader) + kBuffer);
  auto* h = reinterpret_cast<ChainHeader*>(block.data());
  h->lpData = HeaderData(h);
  int64_t total = TotalBytes();
  for (auto _ : State) {
    TMMWaveFile file;
    file.Wave().SetFileName(WavePath());
    file.Open();
    file.Start();
    int64_t got = 0;
    bool more = true;
    while (more) {
      // Cleared before each call, so the loop goes on only if BufferLoad() asks for it. The bytes
      // of the last call are still added.
      more = false;
      h->dwBufferLength = kBuffer;
      h->dwBytesRecorded = 0;
      file.BufferLoad(h, more);
      got += h->dwBytesRecorded;
    }
    file.Close();
    if (got != total) {
      State.SkipWithError("short read");
    }
  }
  State.SetBytesProcessed(State.iterations() * total);
}

// The writes are registered before the reads, which need their files. Real time is used because
// waiting for the disk does not show in CPU time.
BENCHMARK(BM_PlainWrite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentWrite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentRead)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The library appends the run's settings to the name, as in "BM_PlainRead/iterations:3/real_time".
// Requiring the slash keeps a longer name with the same beginning from matching. Gives 0 if the
// benchmark did not run.
double RealTime(const brimla::bench::TRatioReporter& R, const std::string& Prefix) {
  for (const auto& [name, t] : R.RealTimes) {
    if (name.rfind(Prefix + "/", 0) == 0 || name == Prefix) {
      return t;
    }
  }
  return 0.0;
}

} // namespace

int main(int argc, char** argv) {
  brimla::bench::TRatioReporter r;
  int rc = brimla::bench::RunWithRatios(argc, argv, r);
  ::unlink(PlainPath().c_str());
  ::unlink(WavePath().c_str());
  if (rc) {
    return rc;
  }
  double mib = static_cast<double>(TotalBytes()) / (1024 * 1024);
  // Times are in milliseconds, the unit set at registration. For about 256 MiB, 200 ms plain is
  // 1280 MiB/s and 250 ms for the component is 1024 MiB/s; the ratio 200 / 250 = 0.80 would miss
  // the goal.
  auto report = [&](const char* What, const char* Plain, const char* Comp) {
    double p = RealTime(r, Plain), c = RealTime(r, Comp);
    if (p <= 0 || c <= 0) {
      return;
    }
    std::printf("%s %.0f MiB: plain %.0f MiB/s, component %.0f MiB/s, ratio %.2f (goal >= 0.90)\n",
                What, mib, mib / (p / 1000), mib / (c / 1000), p / c);
  };
  std::printf("\n");
  report("write", "BM_PlainWrite", "BM_ComponentWrite");
  report("read ", "BM_PlainRead", "BM_ComponentRead");
  return 0;
}
