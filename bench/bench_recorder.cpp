// The recorder program's per-buffer logic, measured two ways in one run:
//  - ten minutes of 44.1 kHz 16-bit stereo from an ALSA file PCM through the
//    recorder controller (both levels, the level history and the gate of
//    Auto Track, volume at 150 %) into WAV files, against arecord recording
//    the same PCM; CPU time of each. Goal: at most 1.5 times arecord.
//  - RecBufferFilled alone on an 8096-byte buffer with the largest time gate
//    (1951 buffers). Goal: under 2 us, and no allocation.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchRatios.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/WaveDriver.h"
#include "recorder/AudioRecorderMain.h"
#include "testdrivers/TestWaveIn.h"
#include "testdrivers/TestWaveOut.h"

// Counts allocations, so the benchmark can show the per-buffer path makes none.
// The replaced operators pair malloc and free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
static std::atomic<uint64_t> GAllocations{0};
void* operator new(std::size_t N) {
  GAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(N ? N : 1)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept {
  std::free(P);
}
void operator delete(void* P, std::size_t) noexcept {
  std::free(P);
}

using namespace brimla;
using namespace brimla::recorder;

namespace {

constexpr int64_t kSeconds = 600;
constexpr int64_t kBytesPerSecond = 176400;
constexpr uint32_t kBufferSize = 8096;

std::string GDir;
std::vector<double> GOurs, GTheirs;
double GAllocPerBuffer = -1;

void Setup() {
  char tmpl[] = "/tmp/brimla-bench-recorder-XXXXXX";
  GDir = mkdtemp(tmpl);
  std::string raw = GDir + "/source.raw";
  // Ten minutes of music-like noise (a little over, so the PCM never runs dry).
  std::ofstream out(raw, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint32_t x = 1;
  for (int64_t done = 0; done < (kSeconds + 2) * kBytesPerSecond;
       done += static_cast<int64_t>(block.size())) {
    for (size_t i = 0; i < block.size(); i += 2) {
      x = x * 1103515245u + 12345u;
      auto v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) / 3);
      block[i] = static_cast<char>(v & 0xFF);
      block[i + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  out.close();
  bench::UseFilePcm(GDir, raw);
  setenv("BRIMLA_REGISTRY", (GDir + "/registry.reg").c_str(), 1);
  platform::Registry::Reset();
  platform::SetMessageHook([](const platform::TMessageRequest& R) {
    std::fprintf(stderr, "message: %s\n", R.Text.c_str());
    return platform::TModalResult::mrOk;
  });
}

using bench::BenchDevice;

// The window's settings for the measured recording.
void Configure(TFormAudioRecorderMain& C) {
  C.SetOutputFolder(GDir);
  C.Options.MaxTimeGateMSField = 65535;
  C.ApplyOptionLimits();
  C.SetWhideGate(1951);
  C.SetNoiseGate(132);
  C.SetMinSec(2);
  C.SetVolume(150);
  C.SetAutoTrack(true);
}

void BM_ControllerToWav(benchmark::State& State) {
  auto& reg = platform::Registry::CurrentUser();
  reg.WriteBool(kMainKey, "Installed", true);
  reg.WriteInteger(kMainKey, "Input", BenchDevice());
  int64_t tracks = 0;
  for (auto _ : State) {
    TFormAudioRecorderMain c;
    c.FormCreate();
    Configure(c);
    auto handler = c.WaveRecorder.OnData;
    const int64_t total = kSeconds * kBytesPerSecond;
    int64_t captured = 0;
    // The user presses Stop after ten minutes.
    c.WaveRecorder.OnData = [&](audio::TMMDSPComponent* S, audio::ChainHeader* H) {
      if (captured >= total) {
        H->dwBytesRecorded = 0;
        return;
      }
      captured += H->dwBytesRecorded;
      handler(S, H);
      if (captured >= total) {
        c.sbStopClick();
      }
    };
    double t0 = bench::CpuSeconds(RUSAGE_SELF);
    c.sbRecordClick();
    platform::MainThread::WaitUntil(
        [&] { return captured >= total && c.WaveRecorder.State() == audio::wisClose; },
        std::chrono::minutes(10));
    double cpu = bench::CpuSeconds(RUSAGE_SELF) - t0;
    GOurs.push_back(cpu);
    State.SetIterationTime(cpu);
    tracks = static_cast<int64_t>(c.Tracks.size());
    if (c.Overruns() > 0) {
      std::fprintf(stderr, "overruns: %llu\n", static_cast<unsigned long long>(c.Overruns()));
    }
    for (const auto& r : c.Tracks) {
      std::filesystem::remove(r.FilePath);
    }
  }
  State.counters["tracks"] = static_cast<double>(tracks);
}

void BM_ArecordToWav(benchmark::State& State) {
  std::string out = GDir + "/arecord.wav";
  bench::ArecordIterations(State, kSeconds, out, GTheirs);
  std::filesystem::remove(out);
}

// RecBufferFilled on its own: the controller recording over the test driver,
// buffers handed to it directly.
void BM_RecBufferFilled(benchmark::State& State) {
  const int volume = static_cast<int>(State.range(0));
  platform::TTestWaveIn in;
  platform::TTestWaveOut out;
  TFormAudioRecorderMain c(TRecorderDrivers{in.Table(), out.Table()});
  c.FormCreate();
  Configure(c);
  c.SetVolume(volume);
  c.sbRecordClick();
  std::vector<char> data(kBufferSize + 64);
  uint32_t x = 3;
  for (size_t i = 0; i + 1 < kBufferSize; i += 2) {
    x = x * 1103515245u + 12345u;
    auto v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) / 3);
    data[i] = static_cast<char>(v & 0xFF);
    data[i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  std::vector<char> work = data;
  audio::ChainHeader h{};
  h.lpData = work.data();
  h.dwBufferLength = kBufferSize;
  // Past the minimum length, so every buffer goes through the gate.
  for (int i = 0; i < 100; ++i) {
    h.dwBytesRecorded = kBufferSize;
    c.RecBufferFilled(&h);
  }
  uint64_t a0 = GAllocations.load();
  int64_t n = 0;
  for (auto _ : State) {
    h.dwBytesRecorded = kBufferSize;
    c.RecBufferFilled(&h);
    benchmark::DoNotOptimize(h.dwBytesRecorded);
    ++n;
  }
  GAllocPerBuffer = static_cast<double>(GAllocations.load() - a0) / static_cast<double>(n);
  State.counters["allocs/buffer"] = GAllocPerBuffer;
  State.counters["tracks"] = static_cast<double>(c.Tracks.size());
  c.sbStopClick();
  for (const auto& r : c.Tracks) {
    std::filesystem::remove(r.FilePath);
  }
}

} // namespace

BENCHMARK(BM_ArecordToWav)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ControllerToWav)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecBufferFilled)->Arg(100)->Arg(150)->Iterations(200000)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
  platform::MainThread::SetCurrentAsMain();
  Setup();
  brimla::bench::TRatioReporter reporter;
  int rc = brimla::bench::RunWithRatios(argc, argv, reporter);
  double ours = bench::Median(GOurs) * 1000;
  double theirs = bench::Median(GTheirs) * 1000;
  std::printf("\nCPU time for %lld s of 44.1 kHz 16-bit stereo into WAV (median of 5):\n",
              static_cast<long long>(kSeconds));
  std::printf("  arecord                   %8.1f ms\n", theirs);
  std::printf("  recorder controller       %8.1f ms (levels, history, gate 1951, volume 150 %%)\n",
              ours);
  if (theirs > 0 && ours > 0) {
    std::printf("  ratio controller/arecord: %.2f (goal <= 1.50): %s\n", ours / theirs,
                ours / theirs <= 1.5 ? "met" : "NOT met");
  }
  for (int v : {100, 150}) {
    double ns = reporter.Cpu("BM_RecBufferFilled/" + std::to_string(v));
    std::printf("  RecBufferFilled, 8096 bytes, time gate 1951, volume %d %%: %.0f ns (goal < "
                "2000 ns): %s\n",
                v, ns, ns <= 0 ? "not run" : (ns < 2000 ? "met" : "NOT met"));
  }
  std::printf("  allocations per buffer in RecBufferFilled: %.4f\n", GAllocPerBuffer);
  std::filesystem::remove_all(GDir);
  return rc;
}
