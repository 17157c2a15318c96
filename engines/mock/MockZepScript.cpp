// The mock's state: the scripted answers and the record of calls.
#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>

#include "engines/mock/MockZepCall.h"
#include "module/engine/KorZep.h"

namespace mockzep {
namespace {

struct Recorded {
    MockZepCall call{};
    std::unique_ptr<Bytes> bytes;  // a stable address for MockZepCall::bytes
};

std::shared_ptr<const Answer> fromScript(const MockZepAnswer* script);

struct Mock {
    std::mutex lock;
    // Shared, so that answering a call copies no reply bytes.
    std::array<std::deque<std::shared_ptr<const Answer>>, MOCKZEP_ENTRY_COUNT> queued;
    std::array<std::shared_ptr<const Answer>, MOCKZEP_ENTRY_COUNT> defaults;
    std::deque<Recorded> calls;
    int callCount = 0;
    bool recording = true;

    Mock() { defaults.fill(fromScript(nullptr)); }
};

// Destroyed when the mock is unloaded, so that a test that unloads it leaks nothing.
Mock& mock() {
    static Mock state;
    return state;
}

Bytes copyOf(const void* bytes, uint32_t length) {
    const auto* first = static_cast<const unsigned char*>(bytes);
    return bytes != nullptr ? Bytes(first, first + length) : Bytes();
}

std::shared_ptr<const Answer> fromScript(const MockZepAnswer* script) {
    auto answer = std::make_shared<Answer>();
    if (script != nullptr) {
        answer->result = script->result;
        answer->reply = copyOf(script->reply, script->replyLength);
        answer->extra = copyOf(script->extra, script->extraLength);
        answer->writtenLength = script->writtenLength;
        answer->fitsFrom = script->fitsFrom;
    }
    return answer;
}

const std::shared_ptr<const Answer>& tooSmall() {
    static const std::shared_ptr<const Answer> answer = [] {
        auto small = std::make_shared<Answer>();
        small->result = KORZEP_RC_REPLY_TOO_SMALL;
        return small;
    }();
    return answer;
}

bool validEntry(int entry) {
    return entry >= 0 && entry < MOCKZEP_ENTRY_COUNT;
}

}  // namespace

Call::Call(MockZepEntry entry, std::initializer_list<int64_t> arguments, uint32_t capacity,
           const void* bytes, uint32_t bytesLength)
    : entry_(entry), capacity_(capacity) {
    Mock& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    state.callCount++;
    if (!state.recording) {
        return;
    }
    Recorded record;
    record.call.entry = entry;
    record.call.argumentCount = static_cast<int>(std::min<size_t>(arguments.size(), 8));
    std::copy_n(arguments.begin(), record.call.argumentCount, record.call.arguments);
    record.call.capacity = capacity;
    record.bytes = std::make_unique<Bytes>(copyOf(bytes, bytesLength));
    record.call.bytes = record.bytes->data();
    record.call.bytesLength = bytesLength;
    state.calls.push_back(std::move(record));
}

const Answer& Call::answer() {
    Mock& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    auto& queue = state.queued[entry_];
    const auto& next = queue.empty() ? state.defaults[entry_] : queue.front();
    if (next->fitsFrom != 0 && capacity_ < next->fitsFrom) {
        answer_ = tooSmall();
    } else {
        answer_ = next;
        if (!queue.empty()) {
            queue.pop_front();
        }
    }
    return *answer_;
}

}  // namespace mockzep

using mockzep::mock;

extern "C" {

KORDLLS_API void MockZepReset(void) {
    auto& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto& queue : state.queued) {
        queue.clear();
    }
    state.defaults.fill(mockzep::fromScript(nullptr));
    state.calls.clear();
    state.callCount = 0;
    state.recording = true;
}

KORDLLS_API void MockZepScript(int entry, const MockZepAnswer* answer) {
    if (!mockzep::validEntry(entry)) {
        return;
    }
    auto& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    state.queued[static_cast<size_t>(entry)].push_back(mockzep::fromScript(answer));
}

KORDLLS_API void MockZepSetDefault(int entry, const MockZepAnswer* answer) {
    if (!mockzep::validEntry(entry)) {
        return;
    }
    auto& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    state.defaults[static_cast<size_t>(entry)] = mockzep::fromScript(answer);
}

KORDLLS_API void MockZepSetRecording(int on) {
    auto& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    state.recording = on != 0;
}

KORDLLS_API int MockZepCallCount(void) {
    auto& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.callCount;
}

KORDLLS_API int MockZepGetCall(int index, MockZepCall* call) {
    auto& state = mock();
    std::lock_guard<std::mutex> guard(state.lock);
    if (call == nullptr || index < 0 || static_cast<size_t>(index) >= state.calls.size()) {
        return 0;
    }
    *call = state.calls[static_cast<size_t>(index)].call;
    return 1;
}
}
