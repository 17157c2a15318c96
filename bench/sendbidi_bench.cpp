// SendBidi against the mock engine beside a direct call of the mock's ZepSendBidi with a
// reply buffer of the right size: what the per-call look-up and the growth loop (one
// engine call per kilobyte of reply) cost. The argument is the reply size in KiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <kordlls/kordlls.h>

#include "bench/ratio_reporter.h"
#include "engines/mock/MockZep.h"

namespace {

template <typename Proc>
Proc procOf(HMODULE library, const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(GetProcAddress(library, name)));
}

// Loads the mock and makes every ZepSendBidi answer bytes KiB, refusing with -18 until
// the capacity offered holds them. Recording is off, so that millions of calls keep no
// history.
class ScriptedMock {
public:
    explicit ScriptedMock(ULONG bytes) {
        setenv("KORDLLS_DLL_PATH", KORDLLS_MOCK_ENGINE_DIR, 1);
        library_ = LoadLibraryA("KorZep.DLL");
        if (library_ == nullptr) {
            return;
        }
        procOf<MockZepResetProc>(library_, "MockZepReset")();
        procOf<MockZepSetRecordingProc>(library_, "MockZepSetRecording")(0);
        std::vector<unsigned char> reply(bytes, 0x5A);
        MockZepAnswer answer{0, reply.data(), bytes, nullptr, 0, -1, bytes};
        procOf<MockZepSetDefaultProc>(library_, "MockZepSetDefault")(MOCKZEP_SEND_BIDI, &answer);
        callCount_ = procOf<MockZepCallCountProc>(library_, "MockZepCallCount");
    }
    ~ScriptedMock() {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }
    bool loaded() const { return library_ != nullptr; }
    int calls() const { return callCount_(); }
    HMODULE library() const { return library_; }

private:
    HMODULE library_ = nullptr;
    MockZepCallCountProc callCount_ = nullptr;
};

void reportCalls(benchmark::State& state, const ScriptedMock& mock, int before) {
    state.counters["engine_calls"] =
        static_cast<double>(mock.calls() - before) / static_cast<double>(state.iterations());
}

void sendBidiThroughPort(benchmark::State& state) {
    const ULONG bytes = static_cast<ULONG>(state.range(0)) * 1024;
    ScriptedMock mock(bytes);
    if (!mock.loaded()) {
        state.SkipWithError("the mock engine did not load");
        return;
    }
    InitKorDLLs();
    PRTINFO record{};
    record.hPrinter = 0x0102;
    CZEPVLport port(&record);
    CBuffer request(zepwire::kPanel.bytes, static_cast<ULONG>(zepwire::kPanel.size));
    CBuffer reply;
    const int before = mock.calls();
    for (auto _ : state) {
        LONG result = port.SendBidi(request, reply, 0);
        benchmark::DoNotOptimize(result);
    }
    reportCalls(state, mock, before);
    if (reply.GetSize() != bytes) {
        state.SkipWithError("SendBidi gave the wrong reply");
    }
}

void sendBidiDirect(benchmark::State& state) {
    const ULONG bytes = static_cast<ULONG>(state.range(0)) * 1024;
    ScriptedMock mock(bytes);
    if (!mock.loaded()) {
        state.SkipWithError("the mock engine did not load");
        return;
    }
    auto sendBidi = procOf<decltype(&::ZepSendBidi)>(mock.library(), "ZepSendBidi");
    std::vector<unsigned char> panel(zepwire::kPanel.bytes,
                                     zepwire::kPanel.bytes + zepwire::kPanel.size);
    std::vector<unsigned char> reply(bytes);
    uint32_t length = 0;
    const int before = mock.calls();
    for (auto _ : state) {
        length = bytes;
        int32_t result = sendBidi(0, 0x0102, 0, zepwire::kBidiCommand, reply.data(), &length,
                                  panel.data(), static_cast<uint16_t>(panel.size()));
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(reply.data());
    }
    reportCalls(state, mock, before);
    if (length != bytes) {
        state.SkipWithError("the direct call gave the wrong reply");
    }
}

BENCHMARK(sendBidiThroughPort)->Name("SendBidi/kordlls")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(sendBidiDirect)->Name("SendBidi/baseline")->Arg(1)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
