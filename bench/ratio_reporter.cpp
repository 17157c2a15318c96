#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        // With repetitions the median speaks for the group; a single run for itself.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
            continue;
        }
        const std::string name = run.run_name.str();
        const size_t firstSlash = name.find('/');
        if (firstSlash == std::string::npos) {
            continue;
        }
        const size_t secondSlash = name.find('/', firstSlash + 1);
        Key key{name.substr(0, firstSlash),
                secondSlash == std::string::npos ? "" : name.substr(secondSlash)};
        std::string variant = name.substr(firstSlash + 1, secondSlash == std::string::npos
                                                              ? std::string::npos
                                                              : secondSlash - firstSlash - 1);
        if (timesByVariant_.find(key) == timesByVariant_.end()) {
            order_.push_back(key);
        }
        if (median || medians_.count(key.group + key.arguments + "/" + variant) == 0) {
            timesByVariant_[key][variant] = run.GetAdjustedRealTime();
        }
        if (median) {
            medians_.insert(key.group + key.arguments + "/" + variant);
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    std::printf("\n");
    for (const Key& key : order_) {
        const auto& variants = timesByVariant_[key];
        auto baseline = variants.find("baseline");
        if (baseline == variants.end() || baseline->second <= 0) {
            continue;
        }
        for (const auto& [variant, time] : variants) {
            if (variant != "baseline") {
                std::printf("ratio %s%s: %s / baseline = %.2f\n", key.group.c_str(),
                            key.arguments.c_str(), variant.c_str(), time / baseline->second);
            }
        }
    }
    std::fflush(stdout);
}

int RunBenchmarksWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
