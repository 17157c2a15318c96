// LoadLibraryA and FreeLibrary of an engine that is already loaded (as every port's
// engine client does) beside the loader's own dlopen(RTLD_NOLOAD) and dlclose of it.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"

namespace {

const std::string kEngine = std::string(KORDLLS_SIM_ENGINE_DIR) + "/KorZep.DLL";

// The engine stays loaded for the whole benchmark, as it does while a port lives.
struct LoadedEngine {
    HMODULE held;
    LoadedEngine() {
        setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
        setenv("KORDLLS_PLUGIN_DIR", "", 1);
        held = LoadLibraryA("KorZep.DLL");
    }
    ~LoadedEngine() { FreeLibrary(held); }
};

void loadLibraryOfALoadedEngine(benchmark::State& state) {
    LoadedEngine engine;
    if (engine.held == nullptr) {
        state.SkipWithError("the engine did not load");
        return;
    }
    for (auto _ : state) {
        HMODULE again = LoadLibraryA("KorZep.DLL");
        benchmark::DoNotOptimize(again);
        FreeLibrary(again);
    }
}

void dlopenOfALoadedEngine(benchmark::State& state) {
    LoadedEngine engine;
    if (engine.held == nullptr) {
        state.SkipWithError("the engine did not load");
        return;
    }
    for (auto _ : state) {
        void* again = dlopen(kEngine.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        benchmark::DoNotOptimize(again);
        dlclose(again);
    }
}

BENCHMARK(loadLibraryOfALoadedEngine)->Name("LoadLoadedEngine/kordlls");
BENCHMARK(dlopenOfALoadedEngine)->Name("LoadLoadedEngine/baseline");

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
