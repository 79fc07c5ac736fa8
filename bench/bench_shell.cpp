// Encoder shell batch: five one-minute 44.1 kHz 16-bit stereo WAVs converted
// by the shell's controller (reader -> pump -> PCM converter -> lame_enc, the
// MP3 options' defaults) against the lame program run once per file at the
// settings the controller hands its encoder. CPU time of the controller is the
// process's own (all threads: pump, timer, main); lame's is that of the
// waited-for children. Wall time of both is reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "BenchCommon.h"
#include "BenchRatios.h"
#include "encoders/LameEncApi.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "shell/BrimShell.h"

using namespace brimla;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The batch check also rests on kFiles: a batch counts as complete when StartedCount equals it.
// kSeconds feeds the size expected of each MP3, so the WAVs and CheckMp3s must share it.
constexpr int kFiles = 5;
constexpr int kSeconds = 60;
constexpr int kRate = 44100;

std::string GDir;
std::vector<std::string> GWavs;
// Filled by the first iteration of BM_ShellBatch, together with GLameFlags. Until GHaveRecord is
// true both are empty, and neither CheckMp3s nor the lame run may use them.
formats::EncoderSettings GRecord{};
bool GHaveRecord = false;
std::vector<std::string> GLameFlags; // the lame options matching GRecord
std::vector<std::string> GBoxes;

// Every message box, the controller's and any other: the run must show none.
platform::TModalResult CatchBox(const platform::TMessageRequest& R) {
  // The text is kept because BM_ShellBatch fails on a non-empty GBoxes and quotes the first entry.
  // Answering mrOk at once lets the run go on to that check.
  GBoxes.push_back(R.Text);
  std::fprintf(stderr, "message box: %s\n", R.Text.c_str());
  return platform::TModalResult::mrOk;
}

// Ends the process with code 2 from wherever it is called. std::exit does not unwind the stack, so
// a live shell is not destroyed and the temporary folder has to be removed here. The error_code
// overload keeps a failed removal from throwing.
[[noreturn]] void Fail(const std::string& Why) {
  std::fprintf(stderr, "bench_shell: %s\n", Why.c_str());
  std::error_code ec;
  fs::remove_all(GDir, ec);
  std::exit(2);
}

// Every output there and about as long as a minute at the bitrate says.
void CheckMp3s(const std::vector<std::string>& Mp3s, const char* Who) {
  // dwBitrate is in kbit/s, hence * 1000 / 8 for bytes: at 128 kbit/s, 60 * 128 * 1000 / 8 =
  // 960000 bytes per file.
  const uint64_t expected = static_cast<uint64_t>(kSeconds) * GRecord.dwBitrate * 1000 / 8;
  if (const std::string bad = bench::BrokenMp3(Mp3s, expected); !bad.empty()) {
    Fail(std::string(Who) + " made a broken MP3: " + bad);
  }
}

// Pairs with the input names main() gives: music0.wav is expected to come out as out/music0.mp3.
std::string ShellMp3(int I) {
  return GDir + "/out/music" + std::to_string(I) + ".mp3";
}

// Each iteration builds a fresh controller and queues the files before the clocks are read, so
// only the conversion from the click to the batch's end is timed.
void BM_ShellBatch(benchmark::State& State) {
  double cpuSum = 0, wallSum = 0, mainSum = 0;
  bool checked = false;
  for (auto _ : State) {
    shell::TFormBrimShell shell;
    shell.OnMessage = CatchBox;
    shell.FormCreate();
    shell.Options.SetEncoderType(encoders::TBMMP3EncoderType::bmetLameEnc);
    shell.SelectEncoderOutput(1);
    shell.SetOutputFolder(GDir + "/out");
    for (const std::string& wav : GWavs) {
      shell.AddFile(wav);
    }
    const double cpu = bench::CpuSeconds(RUSAGE_SELF);
    // RUSAGE_THREAD covers just the calling thread, so this is a part of the RUSAGE_SELF figure,
    // not an addition to it.
    const double mainCpu = bench::CpuSeconds(RUSAGE_THREAD);
    const Clock::time_point start = Clock::now();
    shell.pbConvertClick();
    // Read after the click, once the controller has been told to convert. Later iterations use the
    // same settings and keep the first record.
    if (!GHaveRecord) {
      GRecord = shell.FileRecord();
      std::string why;
      GLameFlags = bench::LameFlagsFor(GRecord, why);
      if (GLameFlags.empty()) {
        Fail(why);
      }
      GHaveRecord = true;
    }
    // The click itself must start exactly one file; the other four start while WaitUntil below
    // runs, which is why the count is compared with kFiles only after the wait.
    if (shell.StartedCount != 1) {
      Fail("the batch did not start");
    }
    if (!platform::MainThread::WaitUntil(
            [&] { return !shell.Trigger.IsOpened() && !shell.Batching(); },
            std::chrono::minutes(10))) {
      Fail("the batch did not end within ten minutes");
    }
    // Clocks are read before the checks below, so reading the MP3s back is not charged to the
    // controller.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double used = bench::CpuSeconds(RUSAGE_SELF) - cpu;
    mainSum += bench::CpuSeconds(RUSAGE_THREAD) - mainCpu;
    // A batch that stops early also satisfies the wait, so completeness is tested apart: no
    // message box, all five files started and none left in lbOriginals.
    if (!GBoxes.empty() || shell.StartedCount != kFiles || shell.lbOriginals.Count() != 0) {
      Fail("the batch ended early after " + std::to_string(shell.StartedCount) +
           " files: " + (GBoxes.empty() ? std::string("no message") : GBoxes.front()));
    }
    if (!checked) {
      std::vector<std::string> mp3s;
      for (int i = 0; i < kFiles; ++i) {
        mp3s.push_back(ShellMp3(i));
      }
      CheckMp3s(mp3s, "the controller");
      checked = true;
    }
    cpuSum += used;
    wallSum += wall;
    // The time the benchmark library reports is therefore CPU seconds; wall time appears only in
    // the wall_s counter.
    State.SetIterationTime(used);
  }
  // kAvgIterations divides the sum by the iteration count: three batches totalling 6.3 s give 2.1.
  State.counters["cpu_s"] = benchmark::Counter(cpuSum, benchmark::Counter::kAvgIterations);
  State.counters["wall_s"] = benchmark::Counter(wallSum, benchmark::Counter::kAvgIterations);
  // The main thread's share: the wait for the batch's end and the timer's ticks.
  State.counters["main_cpu_s"] = benchmark::Counter(mainSum, benchmark::Counter::kAvgIterations);
}

void BM_LameProgram(benchmark::State& State) {
  // Happens when a filter leaves out BM_ShellBatch. Without its record there are no matching flags
  // to run lame with.
  if (!GHaveRecord) {
    State.SkipWithError("the controller's record is unknown (run BM_ShellBatch first)");
    return;
  }
  const std::string lame = platform::FindExecutable("lame");
  double cpuSum = 0, wallSum = 0;
  bool checked = false;
  for (auto _ : State) {
    std::vector<std::string> mp3s;
    // RUSAGE_CHILDREN grows only when a child has ended and been waited for, so the difference
    // taken after the loop holds the five lame runs complete.
    const double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      mp3s.push_back(GDir + "/lame/music" + std::to_string(i) + ".mp3");
      std::vector<std::string> args = {lame, "--quiet"};
      args.insert(args.end(), GLameFlags.begin(), GLameFlags.end());
      args.insert(args.end(), {GWavs[i], mp3s.back()});
      const platform::TProcessResult r = platform::RunProcess(args);
      if (!r.Started || r.ExitCode != 0) {
        Fail("lame failed on " + GWavs[i] + ": " + r.Error + " exit " + std::to_string(r.ExitCode));
      }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double used = bench::CpuSeconds(RUSAGE_CHILDREN) - cpu;
    if (!checked) {
      CheckMp3s(mp3s, "lame");
      checked = true;
    }
    cpuSum += used;
    wallSum += wall;
    State.SetIterationTime(used);
  }
  State.counters["cpu_s"] = benchmark::Counter(cpuSum, benchmark::Counter::kAvgIterations);
  State.counters["wall_s"] = benchmark::Counter(wallSum, benchmark::Counter::kAvgIterations);
}

// Registered in this order: lame's options come from the controller's record.
BENCHMARK(BM_ShellBatch)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LameProgram)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  platform::MainThread::SetCurrentAsMain();
  setenv("BRIMLA_SYSTEM_DIR", BRIMLA_LIB_DIR, 1);
  if (platform::FindExecutable("lame").empty()) {
    std::fprintf(stderr, "bench_shell: the lame program is not on PATH\n");
    return 1;
  }
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/brimla-bench-shell-XXXXXX";
  if (!mkdtemp(tmpl)) {
    return 1;
  }
  GDir = tmpl;
  fs::create_directories(GDir + "/out");
  fs::create_directories(GDir + "/lame");
  // A settings store of the bench's own, the first run already done, and the
  // session file and playlist in the bench's folder.
  setenv("BRIMLA_REGISTRY", (GDir + "/registry.reg").c_str(), 1);
  // The order matters: the variable first, then Reset, then the first write, so that "Installed"
  // lands in the bench's own store.
  platform::Registry::Reset();
  platform::Registry::CurrentUser().WriteInteger(shell::kShellKey, "Installed", 1);
  fs::current_path(GDir);
  // Catches boxes raised outside the controller; its own go through OnMessage, set per shell.
  platform::SetMessageHook(CatchBox);
  if (!shell::TFormBrimShell::BindLibraries()) {
    Fail("cannot bind lame_enc from " BRIMLA_LIB_DIR);
  }
  for (int i = 0; i < kFiles; ++i) {
    GWavs.push_back(GDir + "/music" + std::to_string(i) + ".wav");
    if (!bench::WriteMusicWav(GWavs.back(), i, kSeconds, kRate)) {
      Fail("cannot write " + GWavs.back());
    }
  }

  bench::TRatioReporter reporter;
  const int rc = bench::RunWithRatios(argc, argv, reporter);
  const double shellCpu = reporter.Counter("BM_ShellBatch", "cpu_s");
  const double shellWall = reporter.Counter("BM_ShellBatch", "wall_s");
  const double lameCpu = reporter.Counter("BM_LameProgram", "cpu_s");
  const double lameWall = reporter.Counter("BM_LameProgram", "wall_s");
  const double shellMain = reporter.Counter("BM_ShellBatch", "main_cpu_s");
  if (GHaveRecord) {
    std::printf("\nRecord handed to lame_enc: mode %d, %u kbit/s, nPreset %d, CRC %d, "
                "original %d; lame run with:",
                GRecord.nMode, GRecord.dwBitrate, GRecord.nPreset, GRecord.bCRC, GRecord.bOriginal);
    for (const auto& f : GLameFlags) {
      std::printf(" %s", f.c_str());
    }
    std::printf("\n");
  }
  // A benchmark that was filtered out or skipped leaves no positive figures, so the table is
  // dropped rather than dividing by zero.
  if (shellCpu > 0 && lameCpu > 0 && shellWall > 0 && lameWall > 0) {
    std::printf("\nBatch of %d x %d s, 44.1 kHz stereo, seconds per batch (mean):\n", kFiles,
                kSeconds);
    std::printf("                          CPU      wall\n");
    std::printf("  controller          %8.2f  %8.2f\n", shellCpu, shellWall);
    std::printf("    of it main thread %8.2f\n", shellMain);
    std::printf("  lame program        %8.2f  %8.2f\n", lameCpu, lameWall);
    // For example, 2.2 s against 2.0 s prints 1.100. The goal is only printed; it does not change
    // the exit code.
    std::printf("  ratio controller/lame  CPU %.3f (goal <= 1.1), wall %.3f\n", shellCpu / lameCpu,
                shellWall / lameWall);
  }
  platform::SetMessageHook(nullptr);
  // The working directory is still GDir, so the process steps out of it before deleting it.
  fs::current_path("/");
  fs::remove_all(GDir);
  return rc;
}
