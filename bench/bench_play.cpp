// Two measurements in one run.
// 1. Pass-through: a 16-bit stereo PCM file played through the player's
//    whole chain (wave file -> ADPCM stage -> PCM converter -> wave output)
//    over the test driver, against a plain read of the same file in pieces
//    of the same size. The chain copies nothing: the file is read straight
//    into the device buffer, which every stage passes on by pointer; the run
//    counts buffers that reached a stage under another header and the
//    allocations made while filling a buffer.
// 2. Rate conversion: ten minutes of 44.1 kHz stereo 16-bit pushed through a
//    TMMPCMConverter to 22.05 kHz, against the sox program doing the same on
//    a raw file. Goal: at least 0.8 of sox's throughput.
// BRIMLA_BENCH_DIR sets the folder for the files (default $TMPDIR or /tmp).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchRatios.h"
#include "audio/MMACMCvt.h"
#include "audio/MMWPlay.h"
#include "audio/MMWave.h"
#include "platform/MainThread.h"
#include "testdrivers/TestWaveOut.h"

// Times the wave player and the rate converter, each next to a baseline doing the same work. main
// builds one synthetic signal in memory, writes it out as a raw file for sox and its first minute
// as a wave file for playback, and only then starts the benchmarks. The results come back through
// the reporter, where main looks them up by benchmark name to print ratios. The replaced operator
// new feeds one global counter, and the benchmarks read it before and after a stretch of work and
// use the difference.
extern char** environ;

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

using namespace brimla::audio;
using namespace brimla::platform;

namespace {

// Counts calls of the operator new below from every thread of this process. Only differences
// between two readings mean anything, so it is never reset.
std::atomic<long> GAllocations{0};
constexpr uint32_t kFrom = 44100;
constexpr uint32_t kTo = 22050;
constexpr uint32_t kSeconds = 600;
// In bytes: 2048 stereo 16-bit frames, about 46 ms at 44.1 kHz. It is a multiple of the 4-byte
// frame, so no piece splits a frame.
constexpr uint32_t kPiece = 8192;
// Must not exceed kSeconds, because WriteFiles takes this much from the front of Input().
constexpr uint32_t kPlaySeconds = 60;

// An empty variable counts as unset, so the search goes on to TMPDIR and then /tmp.
std::string Dir() {
  const char* dir = std::getenv("BRIMLA_BENCH_DIR");
  if (!dir || !*dir) {
    dir = std::getenv("TMPDIR");
  }
  return dir && *dir ? dir : "/tmp";
}
// Built once and then fixed, so the writer, sox and the final unlink all use the same name. The
// process id keeps runs at the same time apart.
std::string RawPath() {
  static const std::string p = Dir() + "/bench_play_" + std::to_string(getpid()) + ".raw";
  return p;
}
std::string WavPath() {
  static const std::string p = Dir() + "/bench_play_" + std::to_string(getpid()) + ".wav";
  return p;
}

WAVEFORMATEX Pcm16(uint32_t Rate) {
  WAVEFORMATEX f{};
  MakePCMFormat(f, 16, 2, static_cast<int>(Rate));
  return f;
}

// Built on the first call and kept for the whole run: 26,460,000 interleaved frames, about 106 MB.
// The fixed seed gives the same signal in every run.
const std::vector<int16_t>& Input() {
  static const std::vector<int16_t> v = [] {
    std::vector<int16_t> s(static_cast<size_t>(kFrom) * kSeconds * 2);
    uint32_t seed = 12345;
    for (size_t i = 0; i < s.size() / 2; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
      seed = seed * 1664525 + 1013904223;
      const double t = static_cast<double>(i) / kFrom;
      // The upper 16 bits give 0 to 65535, which maps to -1.0 up to just under 1.0.
      const double noise = (static_cast<int32_t>(seed >> 16) - 32768) / 32768.0;
      // The peak is at most 9000 + 2000 = 11000, well inside 16 bits. Both tones lie below 11025
      // Hz, half the target rate, so they can survive the conversion; the noise also fills the
      // band above it.
      s[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + 2000 * noise);
      s[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 3000 * t) - 2000 * noise);
    }
    return s;
  }();
  return v;
}

void WriteFiles() {
  const auto& in = Input();
  FILE* f = std::fopen(RawPath().c_str(), "wb");
  // Elements are 2 bytes, so fwrite returns a sample count; a short write ends the program before
  // anything is measured.
  if (!f || std::fwrite(in.data(), 2, in.size(), f) != in.size()) {
    std::fprintf(stderr, "cannot write %s\n", RawPath().c_str());
    std::exit(1);
  }
  std::fclose(f);
  // The playback file: the first minute, through our own writer.
  TMMWave w;
  WAVEFORMATEX fmt = Pcm16(kFrom);
  w.CreateFile(WavPath(), &fmt);
  // The length is in bytes, four per frame: 44100 * 60 * 4 = 10,584,000.
  w.WriteData(in.data(), static_cast<int64_t>(kFrom) * kPlaySeconds * 4);
  w.CloseFile();
}

// --- 1. Pass-through ---------------------------------------------------------

void BM_PlainRead(benchmark::State& State) {
  TMMWave w;
  w.SetFileName(WavPath());
  std::vector<char> buf(kPiece);
  int64_t bytes = 0;
  for (auto _ : State) {
    w.OpenFile();
    w.SetPosition(0);
    int64_t n;
    // Ends on 0 as well as on a negative result. The last read is short: 1291 full pieces leave
    // 8128 bytes.
    while ((n = w.ReadData(buf.data(), kPiece)) > 0) {
      bytes += n;
      benchmark::DoNotOptimize(buf.data());
    }
    w.CloseFile();
  }
  State.SetBytesProcessed(bytes);
}

void BM_PlayerChain(benchmark::State& State) {
  // Declared before the player, which uses its table, so it is destroyed after the player.
  TTestWaveOut drv;
  drv.KeepPlayed(false);
  TMMWavePlayer p(drv.Table());
  p.SetBufferSize(kPiece);
  p.SetNumBuffers(10);
  p.SetFileName(WavPath());
  // The device buffer as the converter sees it at the start of a fill, and as
  // the output sends it: one and the same header means nothing was copied
  // between the stages.
  ChainHeader* atConverter = nullptr;
  long foreign = 0, buffers = 0, fillAllocs = 0, before = 0;
  // Marks the start of a fill. The handler on the output below closes the same fill, so the two
  // together bracket the work of the stages in between.
  p.Converter().OnBufferLoad = [&](TMMDSPComponent*, ChainHeader* H, bool&) {
    atConverter = H;
    before = GAllocations.load();
  };
  p.WaveOut().OnBufferFilled = [&](TMMDSPComponent*, ChainHeader* H) {
    fillAllocs += GAllocations.load() - before;
    ++buffers;
    // Two ways to fail: another header arrived, or the header is the same but its data pointer no
    // longer points at its own block.
    if (H != atConverter || H->lpData != HeaderData(H)) {
      ++foreign;
    }
  };
  int64_t bytes = 0;
  long loopAllocs = 0;
  for (auto _ : State) {
    // Each iteration plays the whole file, so the position must go back to the start.
    p.SetPosition(0);
    p.Play();
    // Read after Play(), so allocations made inside that call stay out of loopAllocs.
    const long start = GAllocations.load();
    // Nothing advances by itself here: the loop makes the test driver play what it holds, then
    // dispatches the posted notifications, until the output is no longer open.
    while (p.State() & wosOpen) {
      drv.PlayAll();
      MainThread::ProcessMessages();
    }
    loopAllocs += GAllocations.load() - start;
    bytes += p.Wave().LengthBytes();
  }
  // Everything while playing, the posted done notifications included.
  State.counters["allocs_per_buffer_all"] =
      buffers ? static_cast<double>(loopAllocs) / static_cast<double>(buffers) : -1;
  State.SetBytesProcessed(bytes);
  State.counters["buffers"] = static_cast<double>(buffers);
  State.counters["foreign_headers"] = static_cast<double>(foreign);
  State.counters["allocs_per_fill"] =
      buffers ? static_cast<double>(fillAllocs) / static_cast<double>(buffers) : -1;
}

// --- 2. Rate conversion --------------------------------------------------------

// A source that only carries the format, and a sink that counts what arrives.
class TFormatSource : public TMMDSPComponent {
public:
  TMMLinkInfo LinkInfo() const override { return {false, true}; }
};
class TCountingSink : public TMMDSPComponent {
public:
  // The end of the chain: it passes the header no further, so storing the output costs nothing.
  void BufferReady(ChainHeader* H) override {
    Bytes += H->dwBytesRecorded;
    benchmark::DoNotOptimize(H->lpData);
  }
  uint64_t Bytes = 0;
};

// Feeds the converter directly through BufferReady; the source is linked only so that the
// converter learns the input format.
void RunConverter(benchmark::State& State, TMMConvertQuality Quality) {
  const auto& in = Input();
  // The header wants a non-const pointer, but this memory is the shared input: a stage writing
  // into it would change the data for later runs.
  auto* bytes = reinterpret_cast<char*>(const_cast<int16_t*>(in.data()));
  const size_t total = in.size() * 2;
  TFormatSource src;
  TMMPCMConverter cvt;
  TCountingSink sink;
  WAVEFORMATEX f = Pcm16(kFrom);
  src.SetWaveFormat(&f);
  cvt.SetAutoConvert(false);
  cvt.SetRequired(RequiredBit(TMMRequiredParam::rpSampleRate));
  cvt.SetSampleRate(kTo);
  cvt.SetQuality(Quality);
  src.SetOutput(&cvt);
  cvt.SetOutput(&sink);
  // Without this check a converter that had nothing to do would be timed as if it had resampled.
  if (!cvt.ConversionNeeded() || !cvt.ConversionPossible()) {
    State.SkipWithError("no conversion planned");
    return;
  }
  long allocs = 0, pieces = 0;
  for (auto _ : State) {
    cvt.Open();
    cvt.Start();
    sink.Bytes = 0;
    const long before = GAllocations.load();
    // One header serves all pieces, so the converter must be finished with it when BufferReady
    // returns.
    ChainHeader h{};
    for (size_t pos = 0; pos < total; pos += kPiece) {
      h.lpData = bytes + pos;
      // The last piece is shorter: 105,840,000 bytes are 12,919 full pieces and one of 7552 bytes.
      h.dwBufferLength = h.dwBytesRecorded =
          static_cast<uint32_t>(std::min<size_t>(kPiece, total - pos));
      cvt.BufferReady(&h);
      ++pieces;
    }
    allocs += GAllocations.load() - before;
    cvt.Stop();
    cvt.Close();
  }
  State.counters["allocs_per_piece"] = static_cast<double>(allocs) / static_cast<double>(pieces);
  // The sink is reset in each iteration, so this is the output of the last one. Half of the input
  // would be 13,230,000 frames.
  State.counters["out_frames"] = static_cast<double>(sink.Bytes / 4);
}

void RunSox(benchmark::State& State, const char* Quality) {
  // -D turns dithering off, and writing to /dev/null keeps disk output out of the time. Process
  // start and reading the raw file remain in it.
  std::vector<std::string> args = {"sox",
                                   "-D",
                                   "-t",
                                   "raw",
                                   "-r",
                                   std::to_string(kFrom),
                                   "-e",
                                   "signed",
                                   "-b",
                                   "16",
                                   "-c",
                                   "2",
                                   RawPath(),
                                   "-t",
                                   "raw",
                                   "-e",
                                   "signed",
                                   "-b",
                                   "16",
                                   "/dev/null",
                                   "rate",
                                   Quality,
                                   std::to_string(kTo)};
  // The pointers refer to the strings in args, which must stay unchanged from here on. The list
  // needs a closing null pointer.
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  double cpuMs = 0;
  for (auto _ : State) {
    pid_t pid = 0;
    int status = 0;
    rusage ru{};
    // wait4 reports the resource use of this one child. A failed spawn, a signal or a nonzero exit
    // code all skip the benchmark.
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      State.SkipWithError("sox failed");
      return;
    }
    // Seconds times 1000 plus microseconds divided by 1000: 1 s and 250,000 us give 1250 ms.
    cpuMs += (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
             (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  }
  State.counters["child_cpu_ms"] = cpuMs / static_cast<double>(State.iterations());
}

// main puts the names together from "BM_Converter" or "BM_Sox" and "HQ" or "LQ", so renaming one
// of these four functions loses its result there.
void BM_ConverterHQ(benchmark::State& State) {
  RunConverter(State, TMMConvertQuality::cqHigh);
}
void BM_SoxHQ(benchmark::State& State) {
  RunSox(State, "-h");
}
void BM_ConverterLQ(benchmark::State& State) {
  RunConverter(State, TMMConvertQuality::cqLow);
}
void BM_SoxLQ(benchmark::State& State) {
  RunSox(State, "-l");
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlayerChain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Real time is used because sox works in a child process, whose CPU time this process's clock does
// not show.
BENCHMARK(BM_ConverterHQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxHQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ConverterLQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxLQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

int main(int argc, char** argv) {
  MainThread::SetCurrentAsMain();
  // Generated here so that the first benchmark to use it does not pay for it.
  Input();
  WriteFiles();
  brimla::bench::TRatioReporter r;
  const int rc = brimla::bench::RunWithRatios(argc, argv, r);
  // Removed before the result code is looked at, so a failed run leaves no files behind either.
  unlink(RawPath().c_str());
  unlink(WavPath().c_str());
  if (rc) {
    return rc;
  }
  const double plain = r.Real("BM_PlainRead");
  const double chain = r.Real("BM_PlayerChain");
  std::printf("\nPass-through, one minute of 16-bit stereo PCM in %u-byte buffers:\n", kPiece);
  if (plain > 0 && chain > 0) {
    std::printf("  player chain / plain read time: %.2f (chain includes the device driver and "
                "dispatch)\n",
                chain / plain);
  }
  std::printf("  buffers under another header: %.0f of %.0f; allocations per fill: %.3f\n",
              r.Counter("BM_PlayerChain", "foreign_headers"),
              r.Counter("BM_PlayerChain", "buffers"),
              r.Counter("BM_PlayerChain", "allocs_per_fill"));
  std::printf("  allocations per buffer in all of playback (dispatch of the done notices "
              "included): %.3f\n",
              r.Counter("BM_PlayerChain", "allocs_per_buffer_all"));
  std::printf("\nTMMPCMConverter 44.1 -> 22.05 kHz, ten minutes, against sox (throughput "
              "ratio, goal >= 0.80):\n");
  for (const char* q : {"HQ", "LQ"}) {
    const double ours = r.Real(std::string("BM_Converter") + q);
    const double sox = r.Real(std::string("BM_Sox") + q);
    const double oursCpu = r.Cpu(std::string("BM_Converter") + q);
    // In milliseconds, so the ratio below holds only while the converter benchmarks report in
    // milliseconds too.
    const double soxCpu = r.Counter(std::string("BM_Sox") + q, "child_cpu_ms");
    if (ours > 0 && sox > 0) {
      // Throughput is the inverse of time, hence sox over ours: 800 ms against 1000 ms gives 0.80.
      std::printf("  %s: wall %.2f, cpu %.2f; allocations per piece %.3f\n", q, sox / ours,
                  soxCpu > 0 && oursCpu > 0 ? soxCpu / oursCpu : 0.0,
                  r.Counter(std::string("BM_Converter") + q, "allocs_per_piece"));
    }
  }
  // The goals are only printed; missing one does not change the exit code.
  return 0;
}
