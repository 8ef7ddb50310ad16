#ifndef KEST_BENCHMARKS_TIMES_REPORTER_H_
#define KEST_BENCHMARKS_TIMES_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kest::Benchmarks {

// The console reporter that also keeps the real time per iteration of every benchmark, so that a
// program can print ratios at the end: the median when the benchmark was repeated
// (--benchmark_repetitions), else its one run.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = run.GetAdjustedRealTime();
        medians_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time per iteration of the run called name, in nanoseconds; nothing when it did not
  // run or failed.
  std::optional<double> Time(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace Kest::Benchmarks

#endif  // KEST_BENCHMARKS_TIMES_REPORTER_H_
