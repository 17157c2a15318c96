// FormatMessage of a module message beside snprintf of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"

namespace {

void formatMessage3002(benchmark::State& state) {
    InitKorDLLs();
    CString text;
    for (auto _ : state) {
        text.FormatMessage(3002, -18, -18);
        benchmark::DoNotOptimize(static_cast<const char*>(text));
    }
    if (text != "ZepGetNetInfo failed with -18(0xffffffee)!") {
        state.SkipWithError("FormatMessage gave the wrong text");
    }
}

void snprintf3002(benchmark::State& state) {
    char text[128];
    int32_t code = -18;
    for (auto _ : state) {
        benchmark::DoNotOptimize(code);
        std::snprintf(text, sizeof text, "ZepGetNetInfo failed with %d(0x%x)!", code,
                      static_cast<uint32_t>(code));
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(formatMessage3002)->Name("FormatMessage3002/kordlls");
BENCHMARK(snprintf3002)->Name("FormatMessage3002/baseline");

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
