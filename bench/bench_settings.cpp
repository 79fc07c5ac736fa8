// Settings reads: a read of a value whose file has not changed, against a
// plain std::map<std::string, int> lookup of the same name; and the count of
// file reloads, which grows only when the file changes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <sys/stat.h>

#include "platform/Registry.h"

using brimla::platform::Registry;

namespace {

const char* const Key = "Software\\Brimla";
// The recorder's main key holds about this many values.
const char* const Names[] = {"Input",
                             "Output",
                             "AutoSplit",
                             "AutoTrack",
                             "AutoStart",
                             "AllowMute",
                             "AllowMaxRec",
                             "Volume",
                             "NoiseGate",
                             "WhideGate",
                             "MinSec",
                             "MaxMinPos",
                             "GridColor",
                             "TrackCount",
                             "Installed",
                             "DisableTimeCounters",
                             "GridBackGroundColor"};

std::string StoreDir;

std::string StorePath() {
  return StoreDir + "/registry.reg";
}

void BM_MapLookup(benchmark::State& State) {
  std::map<std::string, int> m;
  int i = 0;
  for (const char* n : Names) {
    m[n] = i++;
  }
  const std::string name = "Volume";
  for (auto _ : State) {
    auto it = m.find(name);
    benchmark::DoNotOptimize(it->second);
  }
}
BENCHMARK(BM_MapLookup);

// The floor of the change check: one stat() of the store file.
void BM_StatOfTheFile(benchmark::State& State) {
  const std::string path = StorePath();
  struct stat st;
  for (auto _ : State) {
    benchmark::DoNotOptimize(::stat(path.c_str(), &st));
  }
}
BENCHMARK(BM_StatOfTheFile);

void BM_CachedReadInteger(benchmark::State& State) {
  Registry reg(StorePath());
  reg.ReadInteger(Key, "Volume", 0); // the one load
  for (auto _ : State) {
    benchmark::DoNotOptimize(reg.ReadInteger(Key, "Volume", 0));
  }
}
BENCHMARK(BM_CachedReadInteger);

// Keeps the CPU time per iteration of each run by name.
class Recorder : public benchmark::ConsoleReporter {
public:
  std::map<std::string, double> Ns;
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& r : Runs) {
      Ns[r.benchmark_name()] = r.GetAdjustedCPUTime(); // steadier than wall time on a busy machine
    }
    ConsoleReporter::ReportRuns(Runs);
  }
};

} // namespace

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brimla-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    return 1;
  }
  StoreDir = tmpl;
  {
    Registry writer(StorePath());
    int i = 0;
    for (const char* n : Names) {
      writer.WriteInteger(Key, n, i++);
    }
  }

  benchmark::Initialize(&argc, argv);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);

  double map = rec.Ns["BM_MapLookup"];
  double reg = rec.Ns["BM_CachedReadInteger"];
  if (map > 0 && reg > 0) {
    std::printf("\ncached ReadInteger / std::map lookup: %.1f ns / %.1f ns = %.1fx\n", reg, map,
                reg / map);
  }
  double st = rec.Ns["BM_StatOfTheFile"];
  if (st > 0 && reg > 0) {
    std::printf("cached ReadInteger / (stat + std::map lookup): %.1f ns / %.1f ns = %.2fx\n", reg,
                st + map, reg / (st + map));
  }

  // Reloads: many reads of an unchanged file load it once; each change by
  // another writer (another program) costs one reload at the next read.
  Registry reader(StorePath());
  Registry other(StorePath());
  long sum = 0;
  for (int i = 0; i < 100000; ++i) {
    sum += reader.ReadInteger(Key, "Volume", 0);
  }
  std::printf("100000 reads of an unchanged file: %llu reload(s)\n",
              static_cast<unsigned long long>(reader.ReloadCount()));
  for (int change = 1; change <= 5; ++change) {
    other.WriteInteger(Key, "Volume", 100 + change);
    for (int i = 0; i < 1000; ++i) {
      sum += reader.ReadInteger(Key, "Volume", 0);
    }
  }
  std::printf("5 changes by another writer, 1000 reads after each: %llu reload(s) in all "
              "(checksum %ld)\n",
              static_cast<unsigned long long>(reader.ReloadCount()), sum);
  std::filesystem::remove_all(StoreDir);
  return 0;
}
