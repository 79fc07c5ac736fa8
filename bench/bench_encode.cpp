// Encoder efficiency: the same ten-minute 44.1 kHz stereo WAV encoded at
// 128 kbit/s CBR by the lame program and by TMMLameEnc fed straight from the
// WAV reader in the pump's buffer size (CPU time of the child against our
// own), and the shell's whole chain reader → pump → TMMLameEnc with its wall
// time, CPU time and the share of wall time the pump spends in its pauses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "BenchCommon.h"
#include "BenchRatios.h"
#include "audio/MMWaveFile.h"
#include "encoders/MMLame.h"
#include "encoders/MMTrigg.h"
#include "platform/MainThread.h"

extern char** environ;

using namespace brimla;
using namespace brimla::audio;
using namespace brimla::encoders;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeconds = 600;
constexpr uint32_t kPumpBuffer = 2304;

std::string GDir, GWav;
double GLameCpu = 0, GOursCpu = 0;
double GChainWall = 0, GChainCpu = 0, GChainPause = 0;
int64_t GChainBuffers = 0;

// The settings the lame command line below asks for: stereo (not joint),
// 128 kbit/s CBR, LAME's quality 5 ("normal"), no header bits.
formats::EncoderSettings BenchSettings() {
  formats::EncoderSettings s{};
  s.dwStructSize = formats::kStructSize;
  s.dwSampleRate = 44100;
  s.dwReSampleRate = 44100;
  s.nMode = formats::kModeStereo;
  s.dwBitrate = 128;
  s.nPreset = formats::kQualityNormal;
  s.dwMpegVersion = 1;
  return s;
}

bool RunLame(const std::string& Out) {
  std::vector<std::string> args = {
      "lame", "--quiet",        "-m", "s", "-b", "128", "--cbr", "-q", "5",
      "-t",   "--noreplaygain", GWav, Out};
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "lame", nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LameProgram(benchmark::State& State) {
  for (auto _ : State) {
    const double before = bench::CpuSeconds(RUSAGE_CHILDREN);
    if (!RunLame(GDir + "/lame.mp3")) {
      State.SkipWithError("lame failed");
      return;
    }
    GLameCpu = bench::CpuSeconds(RUSAGE_CHILDREN) - before;
    State.SetIterationTime(GLameCpu);
  }
}

// Reader buffers straight into the encoder, on this thread.
void BM_TMMLameEnc(benchmark::State& State) {
  for (auto _ : State) {
    const double before = bench::CpuSeconds(RUSAGE_SELF);
    TMMWaveFile reader;
    reader.Wave().SetFileName(GWav);
    TMMLameEnc enc;
    enc.DLLFile = "lame_enc.dll";
    enc.SetConfig(BenchSettings());
    enc.SetInput(&reader);
    enc.SetFileName(GDir + "/ours.mp3");
    reader.SetBufferSize(kPumpBuffer);
    reader.Open();
    reader.Start();
    enc.Open();
    enc.Start();
    std::vector<char> block(sizeof(ChainHeader) + kPumpBuffer);
    ChainHeader* h = reinterpret_cast<ChainHeader*>(block.data());
    h->lpData = HeaderData(h);
    for (;;) {
      h->dwBufferLength = kPumpBuffer;
      h->dwBytesRecorded = 0;
      bool more = false;
      reader.BufferLoad(h, more);
      if (h->dwBytesRecorded == 0) {
        break;
      }
      h->dwBufferLength = h->dwBytesRecorded;
      enc.BufferReady(h);
    }
    enc.Stop();
    enc.Close();
    reader.Close();
    GOursCpu = bench::CpuSeconds(RUSAGE_SELF) - before;
    State.SetIterationTime(GOursCpu);
  }
}

// The LAME component as the chain has it, marking when each pump step begins.
class TTimedLameEnc : public TMMLameEnc {
public:
  void BufferReady(ChainHeader* H) override {
    const Clock::time_point now = Clock::now();
    if (FStepEnded) {
      Pauses += now - *FStepEnded;
      FStepEnded.reset();
    }
    ++Buffers;
    TMMLameEnc::BufferReady(H);
  }
  // Called on the worker after the step's load: the pause begins.
  void StepEnded() { FStepEnded = Clock::now(); }
  Clock::duration Pauses{};
  int64_t Buffers = 0;

private:
  std::optional<Clock::time_point> FStepEnded;
};

void BM_Chain(benchmark::State& State) {
  for (auto _ : State) {
    TMMWaveFile reader;
    reader.Wave().SetFileName(GWav);
    TMMTrigger pump;
    TTimedLameEnc enc;
    enc.DLLFile = "lame_enc.dll";
    enc.SetConfig(BenchSettings());
    enc.SetFileName(GDir + "/chain.mp3");
    pump.SetInput(&reader);
    pump.SetBufferSize(kPumpBuffer);
    pump.SetOutput(&enc);
    pump.OnBufferFilled = [&](TMMDSPComponent*, ChainHeader*) {
      if (platform::MainThread::IsMainThread()) {
        return; // the first load, in Start
      }
      enc.StepEnded();
    };
    pump.OnStop = [&](TMMDSPComponent*) { pump.Close(); };
    const double cpu = bench::CpuSeconds(RUSAGE_SELF);
    const Clock::time_point start = Clock::now();
    pump.Start();
    if (!platform::MainThread::WaitUntil([&] { return !pump.IsOpened(); }, std::chrono::hours(1))) {
      State.SkipWithError("the pump did not finish");
      return;
    }
    GChainWall = std::chrono::duration<double>(Clock::now() - start).count();
    GChainCpu = bench::CpuSeconds(RUSAGE_SELF) - cpu;
    GChainPause = std::chrono::duration<double>(enc.Pauses).count();
    GChainBuffers = enc.Buffers;
    State.SetIterationTime(GChainWall);
  }
}

BENCHMARK(BM_LameProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TMMLameEnc)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Chain)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  platform::MainThread::SetCurrentAsMain();
  setenv("BRIMLA_SYSTEM_DIR", BRIMLA_LIB_DIR, 1);
  char tmpl[] = "/tmp/brimla-bench-encode-XXXXXX";
  if (!mkdtemp(tmpl)) {
    return 1;
  }
  GDir = tmpl;
  GWav = GDir + "/source.wav";
  // Music-like load: pink noise under two tones, 16-bit stereo.
  const std::string make = "sox -q -n -r 44100 -c 2 -b 16 '" + GWav + "' synth " +
                           std::to_string(kSeconds) +
                           " pinknoise sine 440 sine 660 remix 1,2v0.3 2,3v0.3 vol 0.4";
  if (std::system(make.c_str()) != 0 || !TMMLameEnc::BindLibrary("lame_enc.dll")) {
    std::fprintf(stderr, "cannot make the source (sox) or bind lame_enc\n");
    return 1;
  }
  bench::TRatioReporter reporter;
  const int rc = bench::RunWithRatios(argc, argv, reporter);
  if (GLameCpu > 0 && GOursCpu > 0) {
    std::printf("\nEncoding %d s of 44.1 kHz stereo at 128 kbit/s CBR, CPU seconds:\n", kSeconds);
    std::printf("  lame program (children)      %8.2f\n", GLameCpu);
    std::printf("  TMMLameEnc without pump      %8.2f\n", GOursCpu);
    std::printf("  ratio TMMLameEnc / lame      %8.3f  (goal <= 1.05)\n", GOursCpu / GLameCpu);
  }
  if (GChainWall > 0) {
    std::printf("\nChain reader -> pump (2304 bytes) -> TMMLameEnc:\n");
    std::printf("  wall time                    %8.2f s\n", GChainWall);
    std::printf("  CPU time (all threads)       %8.2f s\n", GChainCpu);
    std::printf("  buffers pushed               %8lld\n", static_cast<long long>(GChainBuffers));
    std::printf("  time in the pump's pauses    %8.2f s  (%.1f %% of wall time)\n", GChainPause,
                100.0 * GChainPause / GChainWall);
    std::printf("  realtime factor              %8.1f x\n", kSeconds / GChainWall);
  }
  std::filesystem::remove_all(GDir);
  return rc;
}
