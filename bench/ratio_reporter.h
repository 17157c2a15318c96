// Benchmarks report ratios against a baseline measured in the same run.
//
// Name each benchmark "group/variant" (Google Benchmark appends "/arg" for arguments);
// the variant "baseline" is the yardstick of its group. After the usual table, every
// other variant is printed as a multiple of its group's baseline with the same
// arguments:
//     ratio FormatMessage3002: kordlls / baseline = 2.31
// With --benchmark_repetitions the medians are compared.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    struct Key {
        std::string group;
        std::string arguments;
        bool operator<(const Key& o) const {
            return group != o.group ? group < o.group : arguments < o.arguments;
        }
    };
    std::map<Key, std::map<std::string, double>> timesByVariant_;
    std::vector<Key> order_;
    std::set<std::string> medians_;
};

// Runs every registered benchmark with the ratio reporter; the body of main.
int RunBenchmarksWithRatios(int argc, char** argv);
