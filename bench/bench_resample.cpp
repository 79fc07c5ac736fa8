// Ten minutes of 44.1 kHz stereo 16-bit audio resampled to 22.05 kHz through
// the codec manager's stream API (8192-byte pieces, as the converter feeds
// it), against the sox program doing the same conversion on a raw file in
// the same run. Goal: at least 0.8 of sox's throughput. BRIMLA_BENCH_DIR sets
// the folder for sox's input file (default $TMPDIR or /tmp).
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
#include "audio/MMACMApi.h"

// Pushes a synthetic signal from memory through a codec stream, piece by piece, and times it
// against a sox child process reading the same signal from a raw file. main creates the signal and
// the file before the benchmarks start, then fetches times and counters from the reporter by name
// and prints the ratios. The replaced operator new counts allocations in a global counter;
// RunStream reads it around the convert loop alone, so opening the stream and creating the buffers
// do not count.
extern char** environ;

// The counting operator new below pairs with its own delete; GCC cannot see
// that through inlining at -O3.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

using namespace brimla::audio;

namespace {

std::atomic<long> GAllocations{0};
constexpr uint32_t kFrom = 44100;
constexpr uint32_t kTo = 22050;
constexpr uint32_t kSeconds = 600;
// In bytes: 2048 whole stereo frames.
constexpr uint32_t kPiece = 8192;

// Created once, on the first call, with a fixed seed, so each benchmark and each run works on the
// same 26,460,000 frames.
const std::vector<int16_t>& Input() {
  static const std::vector<int16_t> v = [] {
    std::vector<int16_t> s(static_cast<size_t>(kFrom) * kSeconds * 2);
    uint32_t seed = 12345;
    for (size_t i = 0; i < s.size() / 2; ++i) {
      seed = seed * 1664525 + 1013904223;
      const double t = static_cast<double>(i) / kFrom;
      // The upper half of the seed, 0 to 65535, becomes a value from -1.0 to just under 1.0. With
      // it the samples stay within 11000 either way, so the casts below cannot overflow.
      const double noise = (static_cast<int32_t>(seed >> 16) - 32768) / 32768.0;
      s[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + 2000 * noise);
      s[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 3000 * t) - 2000 * noise);
    }
    return s;
  }();
  return v;
}

std::string RawPath() {
  const char* dir = std::getenv("BRIMLA_BENCH_DIR");
  if (!dir || !*dir) {
    dir = std::getenv("TMPDIR");
  }
  // Only the first call sets the path; a later change to the environment has no effect on it.
  static const std::string p = std::string(dir && *dir ? dir : "/tmp") + "/bench_resample_" +
                               std::to_string(getpid()) + ".raw";
  return p;
}

void WriteRaw() {
  const auto& in = Input();
  FILE* f = std::fopen(RawPath().c_str(), "wb");
  // fwrite counts 2-byte samples here, so anything less than the full count is an error and ends
  // the program.
  if (!f || std::fwrite(in.data(), 2, in.size(), f) != in.size()) {
    std::fprintf(stderr, "cannot write %s\n", RawPath().c_str());
    std::exit(1);
  }
  std::fclose(f);
}

WAVEFORMATEX Pcm16(uint32_t Rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = Rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  // Follows from the 4-byte frame: 176,400 at 44.1 kHz and 88,200 at 22.05 kHz.
  f.nAvgBytesPerSec = 4 * Rate;
  return f;
}

// Keeps a source buffer that is topped up before each call: what the stream did not consume moves
// to the front and new input goes behind it. OpenFlags is the only difference between the HQ and
// LQ runs.
void RunStream(benchmark::State& State, uint32_t OpenFlags) {
  const auto& in = Input();
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  const size_t total = in.size() * 2;
  const WAVEFORMATEX src = Pcm16(kFrom);
  const WAVEFORMATEX dst = Pcm16(kTo);
  long calls = 0;
  long allocs = 0;
  uint64_t produced = 0;
  for (auto _ : State) {
    HACMSTREAM has = nullptr;
    if (acmStreamOpen(&has, nullptr, &src, &dst, nullptr, 0, 0, OpenFlags) != 0) {
      State.SkipWithError("acmStreamOpen");
      return;
    }
    uint32_t room = 0;
    // Asks the stream how much output a full source piece can need, and the destination buffer
    // gets that size.
    acmStreamSize(has, kPiece, &room, ACM_STREAMSIZEF_SOURCE);
    std::vector<uint8_t> srcBuf(kPiece);
    std::vector<uint8_t> out(room);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = srcBuf.data();
    h.cbSrcLength = kPiece;
    h.pbDst = out.data();
    h.cbDstLength = room;
    // The header is prepared once for these two buffers, so neither vector may be resized until it
    // is unprepared.
    acmStreamPrepareHeader(has, &h, 0);
    produced = 0;
    const long before = GAllocations.load();
    size_t pos = 0;
    uint32_t held = 0;
    for (;;) {
      // True only when earlier passes have already copied all the input, so the end flag goes with
      // a pass that adds nothing new.
      const bool end = pos == total;
      // Leaves room for the held bytes: with 100 held, at most 8092 new ones fit.
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(kPiece - held, total - pos));
      std::memcpy(srcBuf.data() + held, bytes + pos, take);
      pos += take;
      h.cbSrcLength = held + take;
      // BLOCKALIGN makes the stream consume whole blocks only; the rest stays in the source buffer
      // for the next call.
      acmStreamConvert(has, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0));
      ++calls;
      produced += h.cbDstLengthUsed;
      benchmark::DoNotOptimize(out.data());
      held = h.cbSrcLength - h.cbSrcLengthUsed;
      // memmove, because the remaining bytes can overlap the place they move to.
      std::memmove(srcBuf.data(), srcBuf.data() + h.cbSrcLengthUsed, held);
      // A stream may need more than one call to hand out what it still holds, so the end is
      // reached only when a final call yields nothing.
      if (end && h.cbDstLengthUsed == 0) {
        break;
      }
    }
    allocs += GAllocations.load() - before;
    // The last calls shortened this length, and unpreparing expects the one used for preparing.
    h.cbSrcLength = kPiece;
    acmStreamUnprepareHeader(has, &h, 0);
    acmStreamClose(has, 0);
  }
  // The calls that drain the stream are counted as well.
  State.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(calls);
  State.counters["out_frames"] = static_cast<double>(produced / 4);
}

void RunSox(benchmark::State& State, const char* Quality) {
  const std::string rate = std::to_string(kFrom);
  const std::string path = RawPath();
  // sox gets the same format and rates as the stream. Its output is discarded, but its time
  // includes starting the process and reading the file.
  std::vector<std::string> args = {"sox",
                                   "-D",
                                   "-t",
                                   "raw",
                                   "-r",
                                   rate,
                                   "-e",
                                   "signed",
                                   "-b",
                                   "16",
                                   "-c",
                                   "2",
                                   path,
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
  // Points into args, so args must outlive the loop and keep its strings as they are.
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
    // Waits for this child only and takes its own CPU usage; any outcome but a normal exit with
    // code 0 skips the benchmark.
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      State.SkipWithError("sox failed");
      return;
    }
    cpuMs += (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
             (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  }
  // The child's CPU time: the machine may be shared, so both clocks are shown.
  State.counters["child_cpu_ms"] = cpuMs / static_cast<double>(State.iterations());
}

// The non-realtime flag makes this the counterpart of sox -h; the LQ run opens the stream without
// flags against sox -l.
void BM_StreamHQ(benchmark::State& State) {
  RunStream(State, ACM_STREAMOPENF_NONREALTIME);
}
void BM_SoxHQ(benchmark::State& State) {
  RunSox(State, "-h");
}
void BM_StreamLQ(benchmark::State& State) {
  RunStream(State, 0);
}
void BM_SoxLQ(benchmark::State& State) {
  RunSox(State, "-l");
}

// Three fixed iterations, since each one converts the full ten minutes. The wall clock is what
// makes the stream comparable with a child process.
BENCHMARK(BM_StreamHQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxHQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StreamLQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxLQ)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  // Asks for at least one byte, as malloc may answer a request for 0 with null.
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
  Input();
  WriteRaw();
  brimla::bench::TRatioReporter r;
  const int rc = brimla::bench::RunWithRatios(argc, argv, r);
  // Comes before the check of rc, so the raw file also goes away after a failed run.
  unlink(RawPath().c_str());
  if (rc) {
    return rc;
  }
  const double audio = kSeconds;
  for (const char* q : {"HQ", "LQ"}) {
    const double ours = r.Real(std::string("BM_Stream") + q);
    const double sox = r.Real(std::string("BM_Sox") + q);
    const double oursCpu = r.Cpu(std::string("BM_Stream") + q);
    const double soxCpu = r.Counter(std::string("BM_Sox") + q, "child_cpu_ms");
    if (ours > 0 && sox > 0) {
      // 600 s of sound in 3000 ms would print as 200x real time. The throughput ratio is sox's
      // time over ours, so above 1 means the stream is faster.
      std::printf("%s: stream API %.0f ms (%.0fx real time), sox %.0f ms; throughput ratio "
                  "stream/sox %.2f (goal >= 0.8)\n",
                  q, ours, audio * 1000 / ours, sox, sox / ours);
      std::printf("%s: CPU time stream API %.0f ms, sox %.0f ms; ratio %.2f\n", q, oursCpu, soxCpu,
                  oursCpu > 0 ? soxCpu / oursCpu : 0.0);
    }
  }
  std::printf("allocations per convert call (HQ): %.4f\n",
              r.Counter("BM_StreamHQ", "allocs_per_call"));
  return 0;
}
