#include "win32/core/hazard_pointers.h"

#include <array>
#include <thread>

namespace kordlls::hazards {
namespace {

constexpr size_t kPerRecord = 4;

// One record per thread that reads, handed on to a later thread when it ends; records are
// never freed, so a writer may walk the list at any time. A thread that holds more than
// kPerRecord at once chains extra records that belong to it alone.
struct alignas(64) Record {
    std::array<Hazard, kPerRecord> hazards{};
    std::atomic<bool> taken{true};
    const bool extra;
    Record* more = nullptr;  // the owner's extra records
    Record* next = nullptr;  // the list, fixed once published
    explicit Record(bool isExtra) : extra(isExtra) {}
};

std::atomic<Record*> records{nullptr};

Record* publishRecord(bool extra) {
    auto* record = new Record(extra);
    Record* head = records.load(std::memory_order_relaxed);
    do {
        record->next = head;
    } while (!records.compare_exchange_weak(head, record, std::memory_order_release,
                                            std::memory_order_relaxed));
    return record;
}

Record* takeRecord() {
    for (Record* each = records.load(std::memory_order_acquire); each != nullptr;
         each = each->next) {
        bool taken = false;
        if (!each->extra && each->taken.compare_exchange_strong(taken, true)) {
            return each;
        }
    }
    return publishRecord(false);
}

__thread Record* mine __attribute__((tls_model("initial-exec")));
__thread bool ended __attribute__((tls_model("initial-exec")));

// Hands the record on when the thread ends. A thread that reads again while its other
// thread-locals are torn down takes a record that it keeps for good.
struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        if (mine != nullptr) {
            firstHazard = nullptr;
            mine->taken.store(false, std::memory_order_release);
            mine = nullptr;
        }
        ended = true;
    }
};
thread_local ThreadEnd threadEnd;

Record& myRecord() {
    if (mine == nullptr) {
        mine = takeRecord();
        firstHazard = &mine->hazards[0];
        if (!ended) {
            threadEnd.armed = true;  // the first touch registers its end
        }
    }
    return *mine;
}

}  // namespace

__thread Hazard* firstHazard;

Hazard* PublishElsewhere(const void* address) {
    for (Record* record = &myRecord();; record = record->more) {
        for (Hazard& hazard : record->hazards) {
            if (hazard.load(std::memory_order_relaxed) == nullptr) {
                hazard.store(address, std::memory_order_seq_cst);
                return &hazard;
            }
        }
        if (record->more == nullptr) {
            record->more = publishRecord(true);
        }
    }
}

// The caller made address unreachable with a sequentially consistent step, and readers
// publish with one before they check: either the reader sees it unreachable, or this walk
// sees the reader's hazard.
void WaitUntilUnpublished(const void* address) {
    for (Record* each = records.load(std::memory_order_acquire); each != nullptr;
         each = each->next) {
        for (Hazard& hazard : each->hazards) {
            for (unsigned spins = 0; hazard.load(std::memory_order_seq_cst) == address;) {
                if (++spins > 64) {
                    std::this_thread::yield();
                }
            }
        }
    }
}

}  // namespace kordlls::hazards
