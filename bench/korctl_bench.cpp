// korctl printers --json over simulated fleets of 1, 10, 100 and 1,000 printers, run as a
// user runs it. The 1-printer run is mostly korctl's start-up; the time above it, per
// printer, stays flat across the sizes when the cost per printer does. The delay5ms variant makes
// every reply of every printer wait 5 ms: its ratio against the baseline (no delay) at the same
// size, and its "overlap" counter (the time the delayed replies would take one after another, over
// the wall time), show the queries overlapping.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void RunPrinters(benchmark::State& state, int delayMs) {
    int printers = static_cast<int>(state.range(0));
    std::string fleet = FleetFile(printers, delayMs);
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", fleet.c_str(), 1);
    std::string command = std::string(KORCTL_PATH) + " printers --json >/dev/null 2>&1";
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("korctl printers failed");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(state.iterations() * printers);
    if (delayMs != 0 && seconds > 0) {
        double serial = static_cast<double>(state.iterations()) * printers *
                        kDelayedRepliesPerPrinter * delayMs / 1000.0;
        state.counters["overlap"] = serial / seconds;
    }
    std::filesystem::remove(fleet);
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

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
