// Ten minutes of 44.1 kHz 16-bit stereo from an ALSA file PCM into a WAVE
// file: TMMWaveRecorder with a level-measuring OnData handler against
// arecord recording the same PCM, CPU time of each (ours: this process,
// arecord: the child), in one run. Goal: at most 1.5 times arecord.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCommon.h"
#include "BenchRatios.h"
#include "audio/MMWRec.h"
#include "platform/MainThread.h"
#include "platform/WaveDriver.h"

using namespace brimla::audio;
using namespace brimla::platform;
namespace bench = brimla::bench;

namespace {

constexpr int64_t kSeconds = 600;
// 44100 frames of 4 bytes each.
constexpr int64_t kBytesPerSecond = 176400;
// 2024 whole frames, about 46 ms of sound, so ten minutes take roughly 13,070 buffers.
constexpr uint32_t kBufferSize = 8096;

std::string GDir;
std::string GRaw;
int64_t GLevelSum = 0;              // keeps the level computation observable
// One entry per iteration; main reports the medians.
std::vector<double> GOurs, GTheirs; // CPU seconds of each run
double GLevelNs = 0;

// Peak level of each channel of a 16-bit stereo buffer, as the recorder
// window measures it for its meters.
inline void ChannelLevels(const char* Data, uint32_t Bytes, int32_t& Left, int32_t& Right) {
  const auto* s = reinterpret_cast<const int16_t*>(Data);
  // Bytes of an incomplete last frame are ignored, and an empty buffer gives 0 for both channels.
  const uint32_t frames = Bytes / 4;
  int32_t l = 0, r = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    // Widened to 32 bits first, because the negative of -32768 does not fit into 16.
    int32_t a = s[2 * i], b = s[2 * i + 1];
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    l = a > l ? a : l;
    r = b > r ? b : r;
  }
  Left = l;
  Right = r;
}

void Setup() {
  // A writable array, since mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/brimla-bench-record-XXXXXX";
  GDir = mkdtemp(tmpl);
  GRaw = GDir + "/source.raw";
  // Ten minutes of noise, a little over so the PCM never runs dry.
  std::ofstream raw(GRaw, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint32_t x = 1;
  // 602 s are 106,192,800 bytes; whole 1 MiB blocks round that up to 102 blocks.
  int64_t total = (kSeconds + 2) * kBytesPerSecond;
  for (int64_t done = 0; done < total; done += static_cast<int64_t>(block.size())) {
    for (auto& c : block) {
      x = x * 1103515245u + 12345u;
      // Takes bits 23 to 30, as the low bits of such a generator repeat after short periods.
      c = static_cast<char>(x >> 23);
    }
    raw.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // Closed, and so flushed, before the PCM is set up to read it.
  raw.close();
  bench::UseFilePcm(GDir, GRaw);
}

void BM_RecorderToWav(benchmark::State& State) {
  std::string out = GDir + "/recorder.wav";
  int64_t buffers = 0;
  for (auto _ : State) {
    std::filesystem::remove(out);
    TMMWaveRecorder rec;
    rec.SetBufferSize(kBufferSize);
    rec.SetNumBuffers(10);
    rec.SetDeviceID(bench::BenchDevice());
    rec.SetTimeFormat(TMMTimeFormats::tfMillisecond);
    rec.SetCallBackMode(TMMCBMode::cmWindow);
    // In milliseconds. Nothing here calls Stop, so the wait below relies on this limit to end the
    // recording.
    rec.SetMaxRecordTime(kSeconds * 1000);
    rec.SetPCMFormat(TMMMode::mStereo, TMMBits::b16Bit, 44100);
    rec.SetOverwriteExisting(true);
    rec.Wave().SetFileMustExist(false);
    rec.Wave().SetFileName(out);
    rec.OnData = [&](TMMDSPComponent*, ChainHeader* H) {
      int32_t l, r;
      ChannelLevels(H->lpData, H->dwBytesRecorded, l, r);
      GLevelSum += l + r;
      ++buffers;
    };
    // Taken after the setup, so the time covers recording from Start until the device is closed.
    // RUSAGE_SELF includes all threads of the process.
    double t0 = bench::CpuSeconds(RUSAGE_SELF);
    rec.Start();
    MainThread::WaitUntil([&] { return rec.State() == wisClose; }, std::chrono::minutes(10));
    double cpu = bench::CpuSeconds(RUSAGE_SELF) - t0;
    GOurs.push_back(cpu);
    State.SetIterationTime(cpu);
  }
  // buffers adds up over the iterations, so it is divided to give the count per recording.
  State.counters["buffers"] =
      static_cast<double>(buffers) / static_cast<double>(State.iterations());
  State.counters["MB"] = static_cast<double>(std::filesystem::file_size(out)) / (1024.0 * 1024.0);
}

void BM_ArecordToWav(benchmark::State& State) {
  std::string out = GDir + "/arecord.wav";
  bench::ArecordIterations(State, kSeconds, out, GTheirs);
  // After an error the file may not exist, and file_size would throw.
  if (!State.error_occurred()) {
    State.counters["MB"] = static_cast<double>(std::filesystem::file_size(out)) / (1024.0 * 1024.0);
  }
}

// Runs the level computation alone on one noise buffer of the recorder's size, to show its share
// of the recorder's time.
void BM_LevelsPerBuffer(benchmark::State& State) {
  std::string buf(kBufferSize, '\0');
  uint32_t x = 5;
  for (auto& c : buf) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  for (auto _ : State) {
    int32_t l, r;
    ChannelLevels(buf.data(), kBufferSize, l, r);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
  }
}

} // namespace

// The iteration time is the CPU time passed to SetIterationTime, which needs UseManualTime. The
// count of 5 must agree with the "median of 5" that main prints.
BENCHMARK(BM_ArecordToWav)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderToWav)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelsPerBuffer)->Unit(benchmark::kNanosecond);

int main(int argc, char** argv) {
  MainThread::SetCurrentAsMain();
  // The directory and the PCM must exist before any benchmark runs.
  Setup();
  brimla::bench::TRatioReporter reporter;
  int rc = brimla::bench::RunWithRatios(argc, argv, reporter);
  double ours = bench::Median(GOurs) * 1000;
  double theirs = bench::Median(GTheirs) * 1000;
  std::printf("\nCPU time for %lld s of 44.1 kHz 16-bit stereo into WAV (median of 5):\n",
              static_cast<long long>(kSeconds));
  std::printf("  arecord          %8.1f ms\n", theirs);
  std::printf("  TMMWaveRecorder  %8.1f ms (OnData measures both channels' peaks)\n", ours);
  if (theirs > 0) {
    std::printf("  ratio recorder/arecord: %.2f (goal <= 1.50): %s\n", ours / theirs,
                ours / theirs <= 1.5 ? "met" : "NOT met");
  }
  for (const auto& [name, t] : reporter.Times) {
    // A prefix test, so a suffix added to the benchmark's name does not matter. If the benchmark
    // was filtered out, the value stays 0.
    if (name.rfind("BM_LevelsPerBuffer", 0) == 0) {
      GLevelNs = t;
    }
  }
  std::printf("  level computation: %.0f ns per %u-byte buffer (both channels)\n", GLevelNs,
              kBufferSize);
  std::printf("  (level checksum %lld)\n", static_cast<long long>(GLevelSum));
  std::filesystem::remove_all(GDir);
  return rc;
}
