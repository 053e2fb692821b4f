#pragma once

// A console reporter that, after the usual table, prints named ratios of one benchmark's time to
// another's, measured in the same run, beside the target each should meet.  With repetitions the
// median stands for a benchmark.  Wall time suffers most from other work on the machine; the
// CPU time of the benchmark's thread is the figure to trust on a busy one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ovra::bench {

class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  struct Ratio {
    std::string label;
    std::string numerator;  // a run name, such as "BM_Exchange/20"
    std::string denominator;
    double target;            // the ratio should stay at or below this
    bool cpuMeasured = true;  // false where the work runs in another process: wall time only
  };

  // Colours only on a terminal: a log of bench.sh should read as plain text.
  explicit RatioReporter(std::vector<Ratio> ratios)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || (!median && run.run_type != Run::RT_Iteration)) continue;
      const std::string name = run.run_name.str();
      if (!median && medians_.count(name) != 0) continue;
      if (median) medians_.insert(name);
      times_[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& ratio : ratios_) {
      const auto top = times_.find(ratio.numerator);
      const auto bottom = times_.find(ratio.denominator);
      if (top == times_.end() || bottom == times_.end()) continue;
      std::printf("%-64s (target <= %.1f)  wall %.2f", ratio.label.c_str(), ratio.target,
                  top->second.first / bottom->second.first);
      if (ratio.cpuMeasured) std::printf("  cpu %.2f", top->second.second / bottom->second.second);
      std::printf("\n");
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, std::pair<double, double>> times_;  // real, CPU
  std::set<std::string> medians_;
};

// The body of a benchmark program's main() that prints `ratios` after its table.
inline int runWithRatios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ovra::bench
