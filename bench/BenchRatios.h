// A console reporter that also keeps each run's time per iteration, so a
// benchmark program can print its ratios against the baseline of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace brimla::bench {

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const auto& r : Runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        Times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        RealTimes[r.benchmark_name()] = r.GetAdjustedRealTime();
        Counters[r.benchmark_name()] = r.counters;
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  // CPU time of a run in its time unit (all our runs use the same unit).
  // Name matches the run's name with or without its options
  // ("BM_SoxHQ" finds "BM_SoxHQ/iterations:3/real_time").
  double Cpu(const std::string& Name) const { return Get(Times, Name); }
  double Real(const std::string& Name) const { return Get(RealTimes, Name); }
  // A user counter of a run; -1 when the run or the counter is missing.
  double Counter(const std::string& Name, const char* Counter) const {
    for (const auto& [k, v] : Counters) {
      if (Matches(k, Name) && v.count(Counter)) {
        return v.at(Counter).value;
      }
    }
    return -1;
  }
  std::map<std::string, double> Times, RealTimes;
  std::map<std::string, benchmark::UserCounters> Counters;

private:
  static bool Matches(const std::string& Run, const std::string& Name) {
    return Run == Name || Run.rfind(Name + "/", 0) == 0;
  }
  static double Get(const std::map<std::string, double>& M, const std::string& Name) {
    for (const auto& [k, v] : M) {
      if (Matches(k, Name)) {
        return v;
      }
    }
    return 0.0;
  }
};

// Runs every registered benchmark with the reporter and returns it.
inline int RunWithRatios(int argc, char** argv, TRatioReporter& Reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}

} // namespace brimla::bench
