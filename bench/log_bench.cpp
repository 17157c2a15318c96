// The queued log beside its yardsticks, in one run:
//   LatencyMedian, LatencyP99  caller latency of one QueueLogInfo at 1, 4 and 16 threads,
//                              beside spdlog's asynchronous file logger (the baseline)
//                              writing the same lines;
//   DurableLine                time per line until the file holds every line of 4
//                              producers, beside one write-through write per line;
//   DurableByte                time per byte of that same durable run, beside write-through
//                              writes of 64 KiB blocks to the same folder (the disk's limit).
// Each iteration's manual time is the figure itself, so the ratios read directly.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLatencyLinesPerThread = 20000;
constexpr int kDurableProducers = 4;

std::string Folder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kordlls-log-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        if (std::getenv("KORDLLS_PREFIX") == nullptr) {
            setenv("KORDLLS_PREFIX", (pattern + "/prefix").c_str(), 1);
        }
        return pattern;
    }();
    return folder;
}

// Settings of the application key "Bench": the log file in the benchmark's folder.
std::string Configure() {
    const std::string file = Folder() + "/kordlls.log";
    CRegistry name("SOFTWARE\\Korvane\\Velmora\\Bench\\Logging Options", "Log File",
                   HKEY_LOCAL_MACHINE);
    CRegistry level("SOFTWARE\\Korvane\\Velmora\\Bench\\Logging Options", "Logging Level",
                    HKEY_LOCAL_MACHINE);
    if (name.setCreateExSZ(file.c_str(), REG_EXPAND_SZ) != 0 || level.setCreate(ULONG{1}) != 0) {
        std::abort();
    }
    return file;
}

double Percentile(std::vector<double>& values, double fraction) {
    const size_t at = std::min(values.size() - 1,
                               static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
    return values[at];
}

// Runs threads producers, each timing kLatencyLinesPerThread calls of queue(thread, n);
// gives every call's latency in seconds.
template <class Queue>
std::vector<double> CallLatencies(int threads, Queue queue) {
    std::vector<std::vector<double>> each(static_cast<size_t>(threads));
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([t, &each, &queue] {
            std::vector<double>& mine = each[static_cast<size_t>(t)];
            mine.reserve(kLatencyLinesPerThread);
            for (int n = 0; n < kLatencyLinesPerThread; ++n) {
                const Clock::time_point start = Clock::now();
                queue(t, n);
                mine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    std::vector<double> all;
    for (const std::vector<double>& mine : each) {
        all.insert(all.end(), mine.begin(), mine.end());
    }
    return all;
}

// The latencies of kLatencyRounds fresh runs of one logger, pooled. A round of the other
// logger runs before each, so that both meet the same load of the machine; a first pair
// warms the loggers, the allocator and the file up and is not counted.
constexpr int kLatencyRounds = 5;

using Round = std::vector<double> (*)(int threads);

void ReportLatency(benchmark::State& state, double fraction, Round mine, Round other) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        other(threads);
        mine(threads);
        std::vector<double> latencies;
        for (int r = 0; r < kLatencyRounds; ++r) {
            other(threads);
            std::vector<double> more = mine(threads);
            latencies.insert(latencies.end(), more.begin(), more.end());
        }
        const double median = Percentile(latencies, 0.5);
        const double tail = Percentile(latencies, 0.99);
        state.SetIterationTime(fraction < 0.75 ? median : tail);
        state.counters["median_ns"] = median * 1e9;
        state.counters["p99_ns"] = tail * 1e9;
    }
}

std::vector<double> KordllsRound(int threads) {
    CCommonLog log("Bench", "C:\\UNUSED.LOG");
    if (log.StartLogging() != 1) {
        std::abort();
    }
    std::vector<double> latencies = CallLatencies(threads, [&log](int t, int n) {
        log.QueueLogInfo(1, 1, "thread %d line %d of the latency run", t, n);
    });
    log.StopLogging();
    return latencies;
}

std::vector<double> SpdlogRound(int threads) {
    spdlog::init_thread_pool(8192, 1);
    auto logger =
        spdlog::basic_logger_mt<spdlog::async_factory>("bench", Folder() + "/spdlog.log", true);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%8o] %v", spdlog::pattern_time_type::local, "\r\n"));
    std::vector<double> latencies = CallLatencies(threads, [&logger](int t, int n) {
        logger->info("thread {} line {} of the latency run", t, n);
    });
    logger->flush();
    spdlog::drop_all();
    spdlog::shutdown();
    return latencies;
}

void KordllsLatency(benchmark::State& state, double fraction) {
    Configure();
    ReportLatency(state, fraction, KordllsRound, SpdlogRound);
}

void SpdlogLatency(benchmark::State& state, double fraction) {
    Configure();
    ReportLatency(state, fraction, SpdlogRound, KordllsRound);
}

void LatencyMedianKordlls(benchmark::State& state) {
    KordllsLatency(state, 0.5);
}
void LatencyMedianSpdlog(benchmark::State& state) {
    SpdlogLatency(state, 0.5);
}
void LatencyP99Kordlls(benchmark::State& state) {
    KordllsLatency(state, 0.99);
}
void LatencyP99Spdlog(benchmark::State& state) {
    SpdlogLatency(state, 0.99);
}

// Four producers queue lines; the time runs until everything is on the disk.
struct DurableRun {
    double seconds;
    size_t lines;
    size_t bytes;
};

template <class Queue, class Finish>
DurableRun Durable(int linesPerProducer, Queue queue, Finish finish) {
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> producers;
    for (int t = 0; t < kDurableProducers; ++t) {
        producers.emplace_back([t, linesPerProducer, &queue] {
            for (int n = 0; n < linesPerProducer; ++n) {
                queue(t, n);
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, static_cast<size_t>(kDurableProducers) * static_cast<size_t>(linesPerProducer),
            0};
}

DurableRun KordllsDurable() {
    const std::string file = Configure();
    CCommonLog log("Bench", "C:\\UNUSED.LOG");
    if (log.StartLogging() != 1) {
        std::abort();
    }
    DurableRun run = Durable(
        100000,
        [&log](int t, int n) {
            log.QueueLogInfo(1, 1, "producer %d line %d of the durable run", t, n);
        },
        [&log] { log.StopLogging(); });
    run.bytes = std::filesystem::file_size(file);
    return run;
}

// The baseline: the same queue, but the writer writes each line by itself with a
// write-through write.
class OneWritePerLine {
public:
    explicit OneWritePerLine(const std::string& file)
        : file_(CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr)),
          writer_([this] { Write(); }) {}
    ~OneWritePerLine() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        writer_.join();
        CloseHandle(file_);
    }
    void Queue(std::string line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::move(line));
        wake_.notify_one();
    }

private:
    void Write() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [this] { return stop_ || !lines_.empty(); });
            if (lines_.empty()) {
                return;
            }
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            guard.unlock();
            DWORD written = 0;
            WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            guard.lock();
        }
    }

    HANDLE file_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    bool stop_ = false;
    std::thread writer_;
};

DurableRun BaselineDurable() {
    auto log = std::make_unique<OneWritePerLine>(Folder() + "/baseline.log");
    return Durable(
        500,
        [&log](int t, int n) {
            char line[80];
            std::snprintf(
                line, sizeof line, "[%8u] producer %d line %d of the durable run\r\n",
                static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now().time_since_epoch())
                                          .count()),
                t, n);
            log->Queue(line);
        },
        [&log] { log.reset(); });
}

void DurableLineKordlls(benchmark::State& state) {
    for (auto _ : state) {
        DurableRun run = KordllsDurable();
        state.SetIterationTime(run.seconds / static_cast<double>(run.lines));
        state.counters["lines_per_s"] = static_cast<double>(run.lines) / run.seconds;
    }
}

void DurableLineBaseline(benchmark::State& state) {
    for (auto _ : state) {
        DurableRun run = BaselineDurable();
        state.SetIterationTime(run.seconds / static_cast<double>(run.lines));
        state.counters["lines_per_s"] = static_cast<double>(run.lines) / run.seconds;
    }
}

void DurableByteKordlls(benchmark::State& state) {
    for (auto _ : state) {
        DurableRun run = KordllsDurable();
        state.SetIterationTime(run.seconds / static_cast<double>(run.bytes));
        state.counters["MB_per_s"] = static_cast<double>(run.bytes) / run.seconds / 1e6;
    }
}

// The disk's limit: 64 KiB write-through writes, 32 MiB in all.
void DurableByteBaseline(benchmark::State& state) {
    const std::string block(64 * 1024, 'x');
    const int blocks = 512;
    for (auto _ : state) {
        HANDLE file =
            CreateFileA((Folder() + "/blocks.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < blocks; ++i) {
            DWORD written = 0;
            WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        CloseHandle(file);
        const double bytes = static_cast<double>(block.size()) * blocks;
        state.SetIterationTime(seconds / bytes);
        state.counters["MB_per_s"] = bytes / seconds / 1e6;
    }
}

}  // namespace

BENCHMARK(LatencyMedianKordlls)
    ->Name("LatencyMedian/kordlls")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(LatencyMedianSpdlog)
    ->Name("LatencyMedian/baseline")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(LatencyP99Kordlls)
    ->Name("LatencyP99/kordlls")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(LatencyP99Spdlog)
    ->Name("LatencyP99/baseline")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(DurableLineKordlls)->Name("DurableLine/kordlls")->Iterations(2)->UseManualTime();
BENCHMARK(DurableLineBaseline)->Name("DurableLine/baseline")->Iterations(2)->UseManualTime();
BENCHMARK(DurableByteKordlls)->Name("DurableByte/kordlls")->Iterations(3)->UseManualTime();
BENCHMARK(DurableByteBaseline)->Name("DurableByte/baseline")->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
    Folder();
    return RunBenchmarksWithRatios(argc, argv);
}
