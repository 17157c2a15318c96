// CTypeFeatures on a section of many keys: construction beside one inih parse of the same
// file that collects the same pairs (the baseline) and beside one stat of the file per key
// (the floor of a read per key), and flushToDisk's cost per key at 100 and 1,000 keys (a
// ratio near 1 is linear).
#include <benchmark/benchmark.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"
#include "bench/temp_prefix.h"

namespace {

const char kSection[] = "Laser";

std::string folder;

// A file with a section of count keys between two other sections.
std::string writeFile(int count) {
    std::string path = folder + "/types" + std::to_string(count) + ".ini";
    std::ofstream out(path, std::ios::binary);
    out << "; printer types\n[Ink]\nColors=4\nSpeed=12\n\n[" << kSection << "]\n";
    for (int i = 0; i < count; ++i) {
        out << "Feature" << i << " = value of feature " << i << "\n";
    }
    out << "\n[Matrix]\nPins=24\n";
    return path;
}

struct Collected {
    std::string list;
    unsigned count = 0;
};

// inih hands out trimmed names and values; the same list CTypeFeatures builds.
int collect(void* user, const char* section, const char* name, const char* value) {
    Collected* collected = static_cast<Collected*>(user);
    if (strcasecmp(section, kSection) == 0) {
        collected->list.append(name).append("=").append(value).append(";");
        ++collected->count;
    }
    return 1;
}

void constructInih(benchmark::State& state) {
    const std::string file = writeFile(1000);
    for (auto _ : state) {
        Collected collected;
        if (ini_parse(file.c_str(), collect, &collected) != 0 || collected.count != 1000) {
            state.SkipWithError("inih did not read the section");
            return;
        }
        benchmark::DoNotOptimize(collected.list.data());
    }
}

void constructFeatures(benchmark::State& state) {
    const std::string file = writeFile(1000);
    for (auto _ : state) {
        CTypeFeatures features(file.c_str(), kSection);
        if (features.howMany() != 1000) {
            state.SkipWithError("CTypeFeatures did not read the section");
            return;
        }
        benchmark::DoNotOptimize(static_cast<const char*>(features));
    }
}

// The time of one flush divided by its keys.
void flushPerKey(benchmark::State& state, int count) {
    const std::string file = writeFile(count);
    CTypeFeatures features(file.c_str(), kSection);
    if (features.howMany() != static_cast<ULONG>(count)) {
        state.SkipWithError("CTypeFeatures did not read the section");
        return;
    }
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        features.flushToDisk();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count() / count);
    }
}

// What one check of the file per key costs alone: the profile functions look at the file's
// identity at every call, and CTypeFeatures reads each value with a call of its own.
void statPerKey(benchmark::State& state) {
    const std::string file = writeFile(1000);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            struct stat info;
            benchmark::DoNotOptimize(stat(file.c_str(), &info));
        }
    }
}

BENCHMARK(constructInih)->Name("Construct1000/baseline");
BENCHMARK(constructFeatures)->Name("Construct1000/CTypeFeatures");
BENCHMARK(statPerKey)->Name("Construct1000/stat_per_key");

void registerSizedBenchmarks() {
    benchmark::RegisterBenchmark("FlushPerKey/baseline", flushPerKey, 100)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("FlushPerKey/1000", flushPerKey, 1000)
        ->UseManualTime()
        ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
    return WithTemporaryPrefix([&](const std::string& temporary) {
        folder = temporary;
        registerSizedBenchmarks();
        return RunBenchmarksWithRatios(argc, argv);
    });
}
