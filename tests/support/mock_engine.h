// The test's handle on the mock engine: loads KorZep.DLL from the mock's build folder
// through LoadLibraryA, as the module does, so that both reach one copy of its state,
// and keeps it loaded while the test runs (the module's clients come and go).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engines/mock/MockZep.h"
#include "win32/dynlib.h"

struct MockCall {
    int entry;
    std::vector<int64_t> arguments;
    uint32_t capacity;
    std::vector<unsigned char> bytes;
};

struct MockAnswer {
    int32_t result = 0;
    std::vector<unsigned char> reply;
    std::vector<unsigned char> extra;
    int64_t writtenLength = -1;
    uint32_t fitsFrom = 0;
};

// An answer of result with reply bytes; fitsFrom > 0 answers -18 until the capacity
// offered reaches it; writtenLength >= 0 reports that length instead of the bytes copied.
inline MockAnswer mockAnswer(int32_t result, std::vector<unsigned char> reply = {},
                             uint32_t fitsFrom = 0, int64_t writtenLength = -1) {
    MockAnswer answer;
    answer.result = result;
    answer.reply = std::move(reply);
    answer.fitsFrom = fitsFrom;
    answer.writtenLength = writtenLength;
    return answer;
}

class MockEngine {
public:
    // folder: the build folder of the mock to serve this process; it becomes the whole
    // of $KORDLLS_DLL_PATH.
    explicit MockEngine(const char* folder = KORDLLS_MOCK_ENGINE_DIR) {
        setenv("KORDLLS_DLL_PATH", folder, 1);
        library_ = LoadLibraryA("KorZep.DLL");
        if (library_ == nullptr) {
            ADD_FAILURE() << "the mock engine is not in " << folder;
            return;
        }
        reset_ = resolve<MockZepResetProc>("MockZepReset");
        script_ = resolve<MockZepScriptProc>("MockZepScript");
        setDefault_ = resolve<MockZepSetDefaultProc>("MockZepSetDefault");
        setRecording_ = resolve<MockZepSetRecordingProc>("MockZepSetRecording");
        callCount_ = resolve<MockZepCallCountProc>("MockZepCallCount");
        getCall_ = resolve<MockZepGetCallProc>("MockZepGetCall");
        reset_();
    }
    ~MockEngine() {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }
    MockEngine(const MockEngine&) = delete;
    MockEngine& operator=(const MockEngine&) = delete;

    void script(MockZepEntry entry, const MockAnswer& answer) { script_(entry, &raw(answer)); }
    void script(MockZepEntry entry, int32_t result) {
        MockAnswer answer;
        answer.result = result;
        script(entry, answer);
    }
    void setDefault(MockZepEntry entry, const MockAnswer& answer) {
        setDefault_(entry, &raw(answer));
    }
    void setRecording(bool on) { setRecording_(on ? 1 : 0); }
    void reset() { reset_(); }
    int callCount() const { return callCount_(); }

    std::vector<MockCall> calls() const {
        std::vector<MockCall> all;
        MockZepCall call{};
        for (int i = 0; getCall_(i, &call) != 0; ++i) {
            all.push_back(MockCall{call.entry,
                                   {call.arguments, call.arguments + call.argumentCount},
                                   call.capacity,
                                   {call.bytes, call.bytes + call.bytesLength}});
        }
        return all;
    }
    std::vector<MockCall> calls(MockZepEntry entry) const {
        std::vector<MockCall> some;
        for (MockCall& call : calls()) {
            if (call.entry == entry) {
                some.push_back(std::move(call));
            }
        }
        return some;
    }
    HMODULE library() const { return library_; }

private:
    template <typename Proc>
    Proc resolve(const char* name) {
        FARPROC found = GetProcAddress(library_, name);
        EXPECT_NE(found, nullptr) << name;
        return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(found));
    }

    const MockZepAnswer& raw(const MockAnswer& answer) {
        raw_ = MockZepAnswer{answer.result,
                             answer.reply.data(),
                             static_cast<uint32_t>(answer.reply.size()),
                             answer.extra.data(),
                             static_cast<uint32_t>(answer.extra.size()),
                             answer.writtenLength,
                             answer.fitsFrom};
        return raw_;
    }

    HMODULE library_ = nullptr;
    MockZepAnswer raw_{};
    MockZepResetProc reset_ = nullptr;
    MockZepScriptProc script_ = nullptr;
    MockZepSetDefaultProc setDefault_ = nullptr;
    MockZepSetRecordingProc setRecording_ = nullptr;
    MockZepCallCountProc callCount_ = nullptr;
    MockZepGetCallProc getCall_ = nullptr;
};
