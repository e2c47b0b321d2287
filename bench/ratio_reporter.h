#pragma once
// A console reporter that keeps each benchmark's time per iteration, and the
// closing ratio lines that benchmarks print from it (never asserted).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace qel {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Prints measured / floor against the goal (a goal of 0 prints the ratio
// alone); nothing when either time is missing.
inline void print_ratio(const RatioReporter& r, const char* what, const char* measured,
                        const char* floor, double goal) {
  const auto m = r.times.find(measured);
  const auto f = r.times.find(floor);
  if (m == r.times.end() || f == r.times.end() || f->second <= 0) return;
  if (goal > 0)
    std::printf("%-48s %6.2fx  (goal: within %.1fx)\n", what, m->second / f->second, goal);
  else
    std::printf("%-48s %6.2fx\n", what, m->second / f->second);
}

// One closing line: measured / floor against the goal.
struct Ratio {
  const char* what;
  const char* measured;
  const char* floor;
  double goal;
};

// One closing line: a benchmark's time against a goal in its own time unit
// (`unit` names that unit, as the benchmark's Unit() sets it).
struct TimeGoal {
  const char* what;
  const char* measured;
  const char* unit;
  double goal;
};

// Prints the measured time against the goal; nothing when the time is missing.
inline void print_time(const RatioReporter& r, const TimeGoal& g) {
  const auto m = r.times.find(g.measured);
  if (m == r.times.end()) return;
  std::printf("%-48s %6.2f %s  (goal: under %.0f %s)\n", g.what, m->second, g.unit, g.goal,
              g.unit);
}

// The whole main() of a ratio benchmark: runs the benchmarks the command line
// selects through a RatioReporter, then prints each ratio and each time goal.
inline int run_with_ratios(int argc, char** argv, std::initializer_list<Ratio> ratios,
                           std::initializer_list<TimeGoal> time_goals = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const Ratio& r : ratios) print_ratio(reporter, r.what, r.measured, r.floor, r.goal);
  for (const TimeGoal& g : time_goals) print_time(reporter, g);
  benchmark::Shutdown();
  return 0;
}

}  // namespace qel
