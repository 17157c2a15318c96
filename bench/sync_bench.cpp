// Synchronisation and the handle table beside the standard library in the same run: an
// uncontended mutex pair beside std::mutex, an event hand-off between two threads beside a
// condition variable, and a handle look-up (with the shared reference Find hands out, and
// pinned without one) beside a hash map's find (alone, and with the same shared reference).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/ratio_reporter.h"
#include "win32/core/handle_table.h"
#include "win32/handleapi.h"
#include "win32/sync.h"

namespace {

void MutexPair_baseline(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(MutexPair_baseline)->Name("MutexPair/baseline");

void MutexPair_kordlls(benchmark::State& state) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    for (auto _ : state) {
        if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0 || !ReleaseMutex(mutex)) {
            state.SkipWithError("mutex pair failed");
            break;
        }
    }
    CloseHandle(mutex);
}
BENCHMARK(MutexPair_kordlls)->Name("MutexPair/kordlls");

// A flag under a lock with its condition variable: the hand-off a program writes by hand.
class Signal {
public:
    void set() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            set_ = true;
        }
        changed_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return set_; });
        set_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

// One round trip per iteration: this thread signals the partner and waits for its answer.
template <class Set, class Wait>
void pingPong(benchmark::State& state, Set set, Wait wait) {
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            wait(0);
            if (stop.load()) {
                return;
            }
            set(1);
        }
    });
    for (auto _ : state) {
        set(0);
        wait(1);
    }
    stop.store(true);
    set(0);
    partner.join();
}

void EventHandOff_baseline(benchmark::State& state) {
    Signal signals[2];
    pingPong(
        state, [&](int which) { signals[which].set(); }, [&](int which) { signals[which].wait(); });
}
BENCHMARK(EventHandOff_baseline)->Name("EventHandOff/baseline")->UseRealTime();

void EventHandOff_kordlls(benchmark::State& state) {
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    pingPong(
        state, [&](int which) { SetEvent(events[which]); },
        [&](int which) { WaitForSingleObject(events[which], INFINITE); });
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}
BENCHMARK(EventHandOff_kordlls)->Name("EventHandOff/kordlls")->UseRealTime();

// As many live handles as a busy host holds; each thread walks all of them.
constexpr size_t kHandles = 1000;

struct Probe final : kordlls::handles::Object {};

struct Handles {
    std::vector<void*> values;
    std::unordered_map<const void*, std::shared_ptr<kordlls::handles::Object>> map;
    Handles() {
        for (size_t i = 0; i < kHandles; ++i) {
            auto object = std::make_shared<Probe>();
            void* handle = kordlls::handles::Add(kordlls::handles::Kind::Event, object);
            values.push_back(handle);
            map.emplace(handle, object);
        }
    }
};

Handles& handles() {
    static Handles* all = new Handles;
    return *all;
}

void HandleFind_baseline(benchmark::State& state) {
    Handles& all = handles();
    size_t next = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        auto found = all.map.find(all.values[next++ % kHandles]);
        benchmark::DoNotOptimize(found->second.get());
    }
}
BENCHMARK(HandleFind_baseline)->Name("HandleFind/baseline")->Threads(1)->Threads(8)->UseRealTime();

void HandleFind_mapSharedCopy(benchmark::State& state) {
    Handles& all = handles();
    size_t next = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        std::shared_ptr<kordlls::handles::Object> found =
            all.map.find(all.values[next++ % kHandles])->second;
        benchmark::DoNotOptimize(found.get());
    }
}
BENCHMARK(HandleFind_mapSharedCopy)
    ->Name("HandleFind/map_shared_copy")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void HandleFind_kordlls(benchmark::State& state) {
    Handles& all = handles();
    size_t next = static_cast<size_t>(state.thread_index()) * 97;
    const unsigned kinds = kordlls::handles::Mask(kordlls::handles::Kind::Event);
    for (auto _ : state) {
        auto found = kordlls::handles::Find(all.values[next++ % kHandles], kinds);
        benchmark::DoNotOptimize(found.get());
    }
}
BENCHMARK(HandleFind_kordlls)->Name("HandleFind/kordlls")->Threads(1)->Threads(8)->UseRealTime();

// The look-up the layer's fast paths use: the object, pinned, without a reference.
void HandleFind_kordllsPinned(benchmark::State& state) {
    Handles& all = handles();
    size_t next = static_cast<size_t>(state.thread_index()) * 97;
    const unsigned kinds = kordlls::handles::Mask(kordlls::handles::Kind::Event);
    for (auto _ : state) {
        kordlls::handles::Pinned pinned(all.values[next++ % kHandles], kinds);
        benchmark::DoNotOptimize(pinned.get());
    }
}
BENCHMARK(HandleFind_kordllsPinned)
    ->Name("HandleFind/kordlls_pinned")
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
