// korctl printers --engine snmp --json over 1, 10 and 100 printers served by snmpsim,
// beside net-snmp's snmpget asking the same objects of each printer one printer after
// another (the baseline). The ratio korctl / baseline shows what asking the agents at
// once saves; the counter "vs_one" is a run's time over the one-printer run of korctl,
// and "ms_per_printer" its time per printer.
//
// Every real printer is an agent of its own, while one snmpsim answers one request at a
// time: the printers are spread over ten snmpsim processes, printer i on agent i mod 10,
// so that the agents' side overlaps as a fleet's does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "tests/support/snmp_agents.h"

namespace {

const int kMostPrinters = 100;
const int kAgents = 10;
// The objects korctl printers shows of one printer: the identity, the first interfaces'
// addresses, the status and the error state.
const char kObjects[] =
    "1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.5.0 1.3.6.1.2.1.25.3.2.1.3.1 1.3.6.1.2.1.43.5.1.1.16.1 "
    "1.3.6.1.2.1.2.2.1.6.1 1.3.6.1.2.1.2.2.1.6.2 1.3.6.1.2.1.25.3.2.1.5.1 "
    "1.3.6.1.2.1.25.3.5.1.1.1 1.3.6.1.2.1.25.3.5.1.2.1";

std::string Community(int i) {
    return "printer" + std::to_string(i);
}

// The agents for the whole run, started at once, each serving its printers as copies of
// the idle printer.
std::vector<std::unique_ptr<snmptest::SnmpSim>>& Agents() {
    static std::vector<std::unique_ptr<snmptest::SnmpSim>> agents = [] {
        std::vector<std::unique_ptr<snmptest::SnmpSim>> started(kAgents);
        std::vector<std::thread> starters;
        for (int a = 0; a < kAgents; ++a) {
            starters.emplace_back([a, &started] {
                std::vector<std::pair<std::string, std::string>> copies;
                for (int i = a; i < kMostPrinters; i += kAgents) {
                    copies.emplace_back(Community(i), "idle");
                }
                started[static_cast<size_t>(a)] =
                    std::make_unique<snmptest::SnmpSim>(std::vector<std::string>{}, copies);
            });
        }
        for (std::thread& starter : starters) {
            starter.join();
        }
        return started;
    }();
    return agents;
}

// Empty when every agent runs; else why one does not.
std::string NotStarted() {
    for (const auto& agent : Agents()) {
        if (!agent->started()) {
            return agent->why();
        }
    }
    return "";
}

uint16_t PortOf(int printer) {
    return Agents()[static_cast<size_t>(printer % kAgents)]->port();
}

std::map<int, double>& KorctlSeconds() {
    static std::map<int, double> seconds;
    return seconds;
}

void Finish(benchmark::State& state, int printers, double seconds) {
    double perRun = seconds / static_cast<double>(state.iterations());
    state.counters["ms_per_printer"] = perRun * 1000 / printers;
}

void Baseline(benchmark::State& state) {
    int printers = static_cast<int>(state.range(0));
    std::string why = NotStarted();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < printers; ++i) {
            std::string command = "snmpget -v2c -c " + Community(i) +
                                  " -m '' -r1 -t1 127.0.0.1:" + std::to_string(PortOf(i)) + " " +
                                  kObjects + " >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                state.SkipWithError("snmpget failed");
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Finish(state, printers, seconds);
}

void Korctl(benchmark::State& state) {
    int printers = static_cast<int>(state.range(0));
    std::string why = NotStarted();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    TempFolder folder;
    std::string targets;
    for (int i = 0; i < printers; ++i) {
        targets += "[printer]\naddress = 127.0.0.1:" + std::to_string(PortOf(i)) +
                   "\ncommunity = " + Community(i) + "\n";
    }
    std::string path = snmptest::WriteTargets(folder, targets);
    std::string command = "env -u KORDLLS_DLL_PATH KORZEP_SNMP_TARGETS=" + path + " " +
                          KORCTL_PATH + " printers --engine snmp --json >/dev/null 2>&1";
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("korctl printers failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Finish(state, printers, seconds);
    double perRun = seconds / static_cast<double>(state.iterations());
    KorctlSeconds()[printers] = perRun;
    if (KorctlSeconds().count(1) != 0) {
        state.counters["vs_one"] = perRun / KorctlSeconds()[1];
    }
}

}  // namespace

BENCHMARK(Baseline)
    ->Name("snmp_printers/baseline")
    ->Arg(1)
    ->Arg(10)
    ->Arg(kMostPrinters)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Korctl)
    ->Name("snmp_printers/korctl")
    ->Arg(1)
    ->Arg(10)
    ->Arg(kMostPrinters)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
