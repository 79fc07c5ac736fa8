// brimla-convert against the lame program: eight one-minute 44.1 kHz 16-bit
// stereo WAVs at 128 kbit/s CBR, converted by `brimla-convert -j 2` (lame_enc
// on two job threads, ID3v2 and ID3v1 tags), the same with track ReplayGain,
// by lame once per file one after the other, and by lame two at a time
// (xargs -P 2), in one run. Each contender is a child
// process tree; its CPU time is that of the waited-for children (threads and
// grandchildren included), its wall time the clock's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "BenchCommon.h"
#include "BenchRatios.h"
#include "convert/ConvertBatch.h"
#include "encoders/LameEncApi.h"
#include "platform/Process.h"
#include "platform/Registry.h"

// Compares programs by running each contender as child processes over the same eight WAVs. main
// fills GDir, GWavs and GLameFlags before any benchmark runs, and the benchmark functions only
// read them. Each of those hands Measure a body that starts its children through RunOrFail;
// Measure reads the clocks around it and checks the MP3s afterwards. The averages return to main
// as counters looked up by benchmark name, from which it prints the table and ratios. A failed
// child or a short MP3 ends the whole program through Fail, so no ratio is printed from incomplete
// work.
extern char** environ;

using namespace brimla;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 8;
constexpr int kSeconds = 60;
constexpr int kRate = 44100;
constexpr int kBitrate = 128;

std::string GDir;
std::vector<std::string> GWavs;
std::vector<std::string> GLameFlags;

// std::exit does not unwind the callers' stack, so the temporary folder is removed here; the
// error_code overload keeps a failed removal from throwing before the exit.
[[noreturn]] void Fail(const std::string& Why) {
  std::fprintf(stderr, "bench_convert: %s\n", Why.c_str());
  std::error_code ec;
  fs::remove_all(GDir, ec);
  std::exit(2);
}

// Runs Args with standard input from StdinFile (or /dev/null) and output
// thrown away; fails the benchmark unless it exits with status 0.
void RunOrFail(const std::vector<std::string>& Args, const std::string& StdinFile = "/dev/null") {
  std::vector<char*> argv;
  // posix_spawnp wants writable char pointers, so argv points into this copy, which must stay
  // unchanged and alive until the spawn.
  std::vector<std::string> copy = Args;
  for (auto& a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, StdinFile.c_str(), O_RDONLY, 0);
  // Only standard output is discarded; standard error is inherited, so a failing child's message
  // still shows.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    Fail("cannot start " + Args[0]);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // Repeats when a signal interrupts the wait. The child must be reaped before returning, because
  // RUSAGE_CHILDREN counts only children that have been waited for.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by a signal has no exit status and counts as failed. xargs exits non-zero when
  // one of its lame runs fails, so that case is caught too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Fail(Args[0] + " failed");
  }
}

// Every output there and about as long as a minute at 128 kbit/s.
void CheckMp3s(const std::string& Folder, const char* Who) {
  std::vector<std::string> mp3s;
  for (int i = 0; i < kFiles; ++i) {
    mp3s.push_back(Folder + "/music" + std::to_string(i) + ".mp3");
  }
  // 60 s * 128 * 1000 / 8 = 960000 bytes; BrokenMp3 rejects anything below nine tenths of it,
  // 864000.
  const uint64_t expected = static_cast<uint64_t>(kSeconds) * kBitrate * 1000 / 8;
  if (const std::string bad = bench::BrokenMp3(mp3s, expected); !bad.empty()) {
    Fail(std::string(Who) + " made a broken MP3: " + bad);
  }
}

// Times one contender: Body runs once per iteration into a fresh folder.
template <class F>
void Measure(benchmark::State& State, const char* Who, const std::string& Folder, F Body) {
  double cpuSum = 0, wallSum = 0;
  for (auto _ : State) {
    // Emptied outside the timed part, so an MP3 left by the previous iteration cannot pass the
    // check for this one.
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    // The children's CPU time is a running total over all contenders so far, so only the
    // difference across Body belongs to this one.
    const double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
    const Clock::time_point start = Clock::now();
    Body();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double used = bench::CpuSeconds(RUSAGE_CHILDREN) - cpu;
    // Runs after both clocks are read, so the check adds nothing to the figures.
    CheckMp3s(Folder, Who);
    cpuSum += used;
    wallSum += wall;
    State.SetIterationTime(wall);
  }
  // kAvgIterations divides the sum by the iteration count, so main reads the mean of the three
  // runs.
  State.counters["cpu_s"] = benchmark::Counter(cpuSum, benchmark::Counter::kAvgIterations);
  State.counters["wall_s"] = benchmark::Counter(wallSum, benchmark::Counter::kAvgIterations);
}

void RunConvert(const std::string& Out, const std::vector<std::string>& Extra) {
  std::vector<std::string> args = {std::string(BRIMLA_BIN_DIR) + "/brimla-convert",
                                   "-q",
                                   "-j",
                                   "2",
                                   "--encoder",
                                   "lame",
                                   "-b",
                                   std::to_string(kBitrate),
                                   "-o",
                                   Out};
  args.insert(args.end(), Extra.begin(), Extra.end());
  // The folder is passed instead of the eight files; it holds only the source WAVs, as each
  // contender writes to a folder of its own.
  args.push_back(GDir + "/music");
  RunOrFail(args);
}

void BM_BrimlaConvertJ2(benchmark::State& State) {
  const std::string out = GDir + "/convert";
  Measure(State, "brimla-convert", out, [&] { RunConvert(out, {}); });
}

void BM_BrimlaConvertJ2ReplayGain(benchmark::State& State) {
  const std::string out = GDir + "/convert-rg";
  Measure(State, "brimla-convert --replaygain track", out, [&] {
    RunConvert(out, {"--replaygain", "track"});
  });
}

void BM_LameSequential(benchmark::State& State) {
  const std::string out = GDir + "/lame1";
  Measure(State, "lame", out, [&] {
    // The loop is inside the measured body, so starting eight processes is part of lame's time.
    for (int i = 0; i < kFiles; ++i) {
      std::vector<std::string> args = {"lame", "--quiet"};
      args.insert(args.end(), GLameFlags.begin(), GLameFlags.end());
      args.insert(args.end(), {GWavs[i], out + "/music" + std::to_string(i) + ".mp3"});
      RunOrFail(args);
    }
  });
}

void BM_LameXargsP2(benchmark::State& State) {
  const std::string out = GDir + "/lame2";
  // Pairs of source and output, NUL-separated, two arguments per lame.
  const std::string list = GDir + "/pairs";
  {
    // Written before Measure and outside its output folder, which is emptied each iteration. The
    // inner scope closes the stream, so the list is complete on disk before xargs reads it.
    std::ofstream f(list, std::ios::binary);
    for (int i = 0; i < kFiles; ++i) {
      f << GWavs[i] << '\0' << out << "/music" << i << ".mp3" << '\0';
    }
  }
  Measure(State, "lame (xargs -P 2)", out, [&] {
    // The 16 listed names make eight lame runs, at most two at once; xargs appends each pair after
    // the flags.
    std::vector<std::string> args = {"xargs", "-0", "-P", "2", "-n", "2", "lame", "--quiet"};
    args.insert(args.end(), GLameFlags.begin(), GLameFlags.end());
    RunOrFail(args, list);
  });
}

// The options extend the reported name after a slash. The reporter matches the plain name or the
// name plus a slash, so this one is not confused with the ReplayGain run.
BENCHMARK(BM_BrimlaConvertJ2)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BrimlaConvertJ2ReplayGain)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LameSequential)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LameXargsP2)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
  // Children inherit this and BRIMLA_REGISTRY, because RunOrFail passes environ on.
  setenv("BRIMLA_SYSTEM_DIR", BRIMLA_LIB_DIR, 1);
  for (const char* p : {"lame", "xargs"}) {
    if (platform::FindExecutable(p).empty()) {
      std::fprintf(stderr, "bench_convert: %s is not on PATH\n", p);
      return 1;
    }
  }
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/brimla-bench-convert-XXXXXX";
  if (!mkdtemp(tmpl)) {
    return 1;
  }
  GDir = tmpl;
  fs::create_directories(GDir + "/music");
  // A settings store of the bench's own: the MP3 options' defaults.
  setenv("BRIMLA_REGISTRY", (GDir + "/registry.reg").c_str(), 1);
  platform::Registry::Reset();
  for (int i = 0; i < kFiles; ++i) {
    GWavs.push_back(GDir + "/music/music" + std::to_string(i) + ".wav");
    // The index shifts the pitch by a semitone, so the eight files differ; each holds 60 * 44100 *
    // 4 = 10584000 bytes of samples.
    if (!bench::WriteMusicWav(GWavs.back(), i, kSeconds, kRate)) {
      Fail("cannot write " + GWavs.back());
    }
  }
  // lame gets what the program hands lame_enc with the same command line.
  convert::TConvertOptions o;
  // Must agree with the encoder and bitrate options in RunConvert, or the two programs would be
  // compared at different settings.
  o.Encoder = encoders::TBMMP3EncoderType::bmetLameEnc;
  o.Bitrate = kBitrate;
  convert::TBatch settings(o);
  settings.LoadSettings();
  std::string why;
  GLameFlags = bench::LameFlagsFor(settings.BaseRecord(), why);
  if (GLameFlags.empty()) {
    Fail(why);
  }

  bench::TRatioReporter reporter;
  const int rc = bench::RunWithRatios(argc, argv, reporter);
  // Counter returns -1 for a run that was filtered out on the command line, which the checks below
  // rely on.
  const double cvCpu = reporter.Counter("BM_BrimlaConvertJ2", "cpu_s");
  const double cvWall = reporter.Counter("BM_BrimlaConvertJ2", "wall_s");
  const double rgCpu = reporter.Counter("BM_BrimlaConvertJ2ReplayGain", "cpu_s");
  const double rgWall = reporter.Counter("BM_BrimlaConvertJ2ReplayGain", "wall_s");
  const double l1Cpu = reporter.Counter("BM_LameSequential", "cpu_s");
  const double l1Wall = reporter.Counter("BM_LameSequential", "wall_s");
  const double l2Cpu = reporter.Counter("BM_LameXargsP2", "cpu_s");
  const double l2Wall = reporter.Counter("BM_LameXargsP2", "wall_s");
  std::printf("\nlame run with:");
  for (const auto& f : GLameFlags) {
    std::printf(" %s", f.c_str());
  }
  std::printf("\n");
  if (cvWall > 0 && l1Wall > 0 && l2Wall > 0 && l1Cpu > 0) {
    std::printf("\n%d files x %d s, 44.1 kHz stereo, %d kbit/s CBR, mean of the iterations:\n",
                kFiles, kSeconds, kBitrate);
    std::printf("                              wall s   CPU s   CPU s/file\n");
    std::printf("  brimla-convert -j 2       %8.2f %8.2f %8.3f\n", cvWall, cvCpu, cvCpu / kFiles);
    std::printf("    with --replaygain track %8.2f %8.2f %8.3f\n", rgWall, rgCpu, rgCpu / kFiles);
    std::printf("  lame, one after another   %8.2f %8.2f %8.3f\n", l1Wall, l1Cpu, l1Cpu / kFiles);
    std::printf("  lame, xargs -P 2          %8.2f %8.2f %8.3f\n", l2Wall, l2Cpu, l2Cpu / kFiles);
    // Both sides convert the same files, so the inverse ratio of wall times is the throughput
    // ratio: 8 s against 4 s gives 2.00.
    std::printf("  throughput vs sequential lame   %.2f (goal >= 1.8)\n", l1Wall / cvWall);
    std::printf("  throughput vs xargs -P 2 lame   %.2f (goal >= 0.95)\n", l2Wall / cvWall);
    std::printf("  CPU per file vs lame            %.3f (goal <= 1.05)\n", cvCpu / l1Cpu);
    if (rgCpu > 0 && cvCpu > 0) {
      std::printf("  CPU with ReplayGain vs without  %.3f (goal <= 1.1)\n", rgCpu / cvCpu);
    }
  }
  fs::remove_all(GDir);
  return rc;
}
