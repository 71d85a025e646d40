#pragma once

#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace mp4tag::bench {

// The console output of Google Benchmark, keeping each run's time and counters so that the
// ratios between the engine and its yardsticks can be printed at the end of the same run.
class SummaryReporter final : public benchmark::ConsoleReporter {
  public:
    explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints every target whose runs took place, measured against its limit; at smoke sizes
    // with a note that the figures say little.
    void PrintTargets(bool smoke) const;
    bool HadErrors() const { return errors; }

  private:
    struct Result {
        double seconds = 0;  // wall time per iteration of the fastest repetition
        std::map<std::string, double> counters;
    };
    const Result* Find(const std::string& name) const;
    // A limit of 0 prints the ratio without a verdict.
    void PrintRatio(const char* what, const char* numerator, const char* denominator,
                    const std::string& counter, double limit) const;
    void PrintValue(const char* what, const char* name, const std::string& counter,
                    double limit) const;

    std::map<std::string, Result> results;
    bool errors = false;
};

}  // namespace mp4tag::bench
