// korctl serve measured from outside, as its clients see it:
//   api/baseline   korctl printers --json over 1,000 simulated printers, one run each
//   api/serve      GET /api/v1/printers over the same fleet from a running korctl serve
//   alerts/serve   the time from the engine's PostMessageA (noted by a preloaded shim)
//                  to the event read by an SSE client: p50 and p99 in ms as counters
//   idle/serve     the server's resident memory per idle SSE client, in KiB, with 200
// The ratio of api/serve to api/baseline is the target (within 1.2).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_fleet.h"
#include "bench/ratio_reporter.h"
#include "tests/support/korctl_server.h"

namespace {

std::string FleetFile(int printers, const std::string& extra) {
    return BenchFleetFile("serve-bench-" + std::to_string(printers), printers, extra);
}

void ApiBaseline(benchmark::State& state) {
    std::string fleet = FleetFile(1000, "");
    setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
    setenv("KORZEP_FLEET", fleet.c_str(), 1);
    std::string command = std::string(KORCTL_PATH) + " printers --json >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("korctl printers failed");
            break;
        }
    }
    std::filesystem::remove(fleet);
}

void ApiServe(benchmark::State& state) {
    std::string fleet = FleetFile(1000, "");
    KorctlServer server({}, fleet);
    if (!server.Started()) {
        state.SkipWithError("korctl serve did not start");
        return;
    }
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(30, 0);
    for (auto _ : state) {
        auto response = client.Get("/api/v1/printers");
        if (!response || response->status != 200) {
            state.SkipWithError("GET /api/v1/printers failed");
            break;
        }
    }
    std::filesystem::remove(fleet);
}

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// One printer posting an alert every 20 ms; each event read is set beside its post.
void AlertLatency(benchmark::State& state) {
    const int kAlerts = 250;
    std::string fleet = FleetFile(1, "alerts = 0x800\nalert-interval = 20\n");
    std::string times = std::filesystem::temp_directory_path() / "serve-bench-post-times";
    std::filesystem::remove(times);
    setenv("KORDLLS_POST_TIMES", times.c_str(), 1);
    setenv("LD_PRELOAD", KORDLLS_POST_TIME_SHIM, 1);
    KorctlServer server({}, fleet);
    unsetenv("LD_PRELOAD");
    if (!server.Started()) {
        state.SkipWithError("korctl serve did not start");
        return;
    }
    for (auto _ : state) {
        httplib::Client client("127.0.0.1", server.Port());
        client.set_read_timeout(10, 0);
        std::vector<std::pair<uint64_t, long long>> reads;  // event id, time read
        std::string pending;
        client.Get("/api/v1/events", [&](const char* data, size_t length) {
            long long now = MonotonicNs();
            pending.append(data, length);
            for (size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                std::string event = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (event.rfind("id: ", 0) == 0) {
                    reads.emplace_back(std::stoull(event.substr(4)), now);
                }
            }
            return reads.size() < kAlerts;
        });
        // Event ids count every alert from 1, so that event N is the Nth post.
        std::vector<long long> posts;
        std::ifstream in(times);
        for (long long at; in >> at;) {
            posts.push_back(at);
        }
        std::vector<double> latencies;
        for (auto [id, read] : reads) {
            if (id >= 1 && id <= posts.size()) {
                latencies.push_back(static_cast<double>(read - posts[id - 1]) / 1e6);
            }
        }
        if (latencies.size() < kAlerts / 2) {
            state.SkipWithError("too few alerts were read");
            break;
        }
        state.counters["p50_ms"] = Percentile(latencies, 0.5);
        state.counters["p99_ms"] = Percentile(latencies, 0.99);
        state.counters["alerts"] = static_cast<double>(latencies.size());
    }
    std::filesystem::remove(fleet);
    std::filesystem::remove(times);
}

long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// 200 idle SSE clients held open on raw sockets; the resident memory they add to the
// server, per client.
void IdleMemory(benchmark::State& state) {
    const int kClients = 200;
    std::string fleet = FleetFile(2, "");
    KorctlServer server({}, fleet);
    if (!server.Started()) {
        state.SkipWithError("korctl serve did not start");
        return;
    }
    for (auto _ : state) {
        // Warm: one stream served and closed first, so that what is common to all is in.
        {
            httplib::Client warm("127.0.0.1", server.Port());
            warm.Get("/api/v1/events", [](const char*, size_t) { return false; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long before = ResidentKiB(server.Pid());
        std::vector<std::thread> clients;
        std::atomic<int> open{0};
        std::atomic<bool> release{false};
        for (int i = 0; i < kClients; ++i) {
            clients.emplace_back([&] {
                httplib::Client client("127.0.0.1", server.Port());
                client.set_read_timeout(60, 0);
                bool counted = false;
                client.Get("/api/v1/events", [&](const char*, size_t) {
                    if (!counted) {
                        counted = true;
                        ++open;
                    }
                    return !release.load();
                });
            });
        }
        while (open.load() < kClients) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long after = ResidentKiB(server.Pid());
        release = true;
        for (std::thread& client : clients) {
            client.join();
        }
        state.counters["kib_per_client"] = static_cast<double>(after - before) / kClients;
    }
    std::filesystem::remove(fleet);
}

}  // namespace

BENCHMARK(ApiBaseline)->Name("api/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ApiServe)->Name("api/serve")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AlertLatency)->Name("alerts/serve")->Iterations(1)->UseRealTime();
BENCHMARK(IdleMemory)->Name("idle/serve")->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
