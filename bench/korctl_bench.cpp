// korctl printers --json over simulated fleets of 1, 10, 100 and 1,000 printers, run as a
// user runs it. The 1-printer run is mostly korctl's start-up; the time above it, per
// printer, stays flat across the sizes when the cost per printer does. The delay5ms variant makes
// every reply of every printer wait 5 ms: its ratio against the baseline (no delay) at the same
// size, and its "overlap" counter (the time the delayed replies would take one after another, over
// the wall time), show the queries overlapping.
//
// The perprinter groups give that cost per printer directly: every iteration runs the 1-printer
// fleet and the fleet of the variant's size, and its time is the difference over the
// printers added, (t(n) - t(1)) / (n - 1), with each t the fastest of many runs. Their baseline is
// the 10-printer fleet, so that "ratio perprinter: 1000 / baseline" is the cost per printer at
// 1,000 over the cost at 10 (perprinter_delay5ms: the same with every reply delayed); below 1 it
// falls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "bench/bench_fleet.h"
#include "bench/ratio_reporter.h"

namespace {

// korctl printers waits on three delayed replies per printer: the on-line probe, the
// DSA and the nickname.
const int kDelayedRepliesPerPrinter = 3;

std::string FleetFile(int printers, int delayMs) {
    return BenchFleetFile(
        "korctl-bench-" + std::to_string(printers) + "-" + std::to_string(delayMs), printers,
        "delay = " + std::to_string(delayMs) + "\n");
}

// The seconds one korctl printers takes over fleet, or a negative number when it fails.
double TimeKorctl(const std::string& fleet) {
    static const std::string command =
        std::string(KORCTL_PATH) + " printers --json >/dev/null 2>&1";
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", fleet.c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void RunPrinters(benchmark::State& state, int delayMs) {
    int printers = static_cast<int>(state.range(0));
    std::string fleet = FleetFile(printers, delayMs);
    double seconds = 0;
    for (auto _ : state) {
        double run = TimeKorctl(fleet);
        if (run < 0) {
            state.SkipWithError("korctl printers failed");
            break;
        }
        seconds += run;
    }
    state.SetItemsProcessed(state.iterations() * printers);
    if (delayMs != 0 && seconds > 0) {
        double serial = static_cast<double>(state.iterations()) * printers *
                        kDelayedRepliesPerPrinter * delayMs / 1000.0;
        state.counters["overlap"] = serial / seconds;
    }
    std::filesystem::remove(fleet);
}

// The fastest of kRuns runs of each fleet, taken in turns: a run's start-up varies by
// milliseconds on a busy machine, far more than ten printers add, while the fastest run of
// each is near what the work itself costs.
void PerPrinter(benchmark::State& state, int printers, int delayMs) {
    const int kRuns = 25;
    std::string one = FleetFile(1, delayMs);
    std::string many = FleetFile(printers, delayMs);
    for (auto _ : state) {
        double fastestOne = std::numeric_limits<double>::infinity();
        double fastestMany = fastestOne;
        for (int run = 0; run < kRuns && !state.error_occurred(); ++run) {
            double oneRun = TimeKorctl(one);
            double manyRun = TimeKorctl(many);
            if (oneRun < 0 || manyRun < 0) {
                state.SkipWithError("korctl printers failed");
            }
            fastestOne = std::min(fastestOne, oneRun);
            fastestMany = std::min(fastestMany, manyRun);
        }
        if (state.error_occurred()) {
            break;
        }
        state.SetIterationTime((fastestMany - fastestOne) / (printers - 1));
    }
    std::filesystem::remove(one);
    std::filesystem::remove(many);
}

void Baseline(benchmark::State& state) {
    RunPrinters(state, 0);
}
void Delayed(benchmark::State& state) {
    RunPrinters(state, 5);
}

}  // namespace

BENCHMARK(Baseline)
    ->Name("printers/baseline")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Delayed)
    ->Name("printers/delay5ms")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One iteration each: the time of one is microseconds, while it takes many runs of korctl.
void RegisterPerPrinter() {
    for (int delayMs : {0, 5}) {
        std::string group = delayMs == 0 ? "perprinter" : "perprinter_delay5ms";
        for (int printers : {10, 100, 1000}) {
            std::string variant = printers == 10 ? "baseline" : std::to_string(printers);
            benchmark::RegisterBenchmark((group + "/" + variant).c_str(), PerPrinter, printers,
                                         delayMs)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

int main(int argc, char** argv) {
    RegisterPerPrinter();
    return RunBenchmarksWithRatios(argc, argv);
}
