#include "win32/core/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace {

using kordlls::handles::Kind;
using kordlls::handles::Mask;

struct Probe final : kordlls::handles::Object {
    explicit Probe(std::atomic<int>* alive) : alive_(alive) { ++*alive_; }
    ~Probe() override { --*alive_; }
    std::atomic<int>* alive_;
};

TEST(HandleTable, FindsALiveHandleOfItsKindOnly) {
    std::atomic<int> alive{0};
    void* handle = kordlls::handles::Add(Kind::Event, std::make_shared<Probe>(&alive));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle) & 3, 0u) << "low bits clear, as on Windows";
    EXPECT_NE(kordlls::handles::Find(handle, Mask(Kind::Event)), nullptr);
    EXPECT_NE(kordlls::handles::Find(handle, Mask(Kind::Mutex) | Mask(Kind::Event)), nullptr);
    EXPECT_EQ(kordlls::handles::Find(handle, Mask(Kind::Mutex)), nullptr);
    EXPECT_EQ(kordlls::handles::Find(handle, kordlls::handles::kKernelObjects & ~Mask(Kind::Event)),
              nullptr);
    EXPECT_EQ(kordlls::handles::Remove(handle, Mask(Kind::Window)), nullptr)
        << "a wrong-kind close leaves it";
    Kind kind{};
    ASSERT_TRUE(kordlls::handles::KindOf(handle, &kind));
    EXPECT_EQ(kind, Kind::Event);
    EXPECT_NE(kordlls::handles::Remove(handle, Mask(Kind::Event)), nullptr);
    EXPECT_EQ(alive, 0) << "the table held the only reference";
    EXPECT_EQ(kordlls::handles::Find(handle, Mask(Kind::Event)), nullptr);
    EXPECT_EQ(kordlls::handles::Remove(handle, Mask(Kind::Event)), nullptr) << "closed twice";
    EXPECT_FALSE(kordlls::handles::KindOf(handle, &kind));
}

TEST(HandleTable, AnObjectLivesWhileAFinderHoldsIt) {
    std::atomic<int> alive{0};
    void* handle = kordlls::handles::Add(Kind::Mutex, std::make_shared<Probe>(&alive));
    std::shared_ptr<kordlls::handles::Object> found =
        kordlls::handles::Find(handle, Mask(Kind::Mutex));
    kordlls::handles::Remove(handle, Mask(Kind::Mutex));
    EXPECT_EQ(alive, 1);
    found.reset();
    EXPECT_EQ(alive, 0);

    handle = kordlls::handles::Add(Kind::Mutex, std::make_shared<Probe>(&alive));
    {
        kordlls::handles::Pinned pinned(handle, Mask(Kind::Mutex));
        ASSERT_TRUE(pinned);
        found = pinned.Share();
    }
    kordlls::handles::Remove(handle, Mask(Kind::Mutex));
    EXPECT_EQ(alive, 1) << "a shared pin outlives the pin";
    found.reset();
    EXPECT_EQ(alive, 0);
}

TEST(HandleTable, ACloseWaitsUntilThePinsOnItEnd) {
    std::atomic<int> alive{0};
    constexpr int kPins = 6;  // more than one thread's first batch of hazards
    std::vector<void*> handles;
    std::vector<std::unique_ptr<kordlls::handles::Pinned>> pins;
    for (int i = 0; i < kPins; ++i) {
        handles.push_back(kordlls::handles::Add(Kind::Event, std::make_shared<Probe>(&alive)));
        pins.push_back(
            std::make_unique<kordlls::handles::Pinned>(handles.back(), Mask(Kind::Event)));
        ASSERT_TRUE(*pins.back());
    }
    std::atomic<int> closed{0};
    std::thread closer([&] {
        for (void* handle : handles) {
            kordlls::handles::Remove(handle, Mask(Kind::Event));
            ++closed;
        }
    });
    for (int i = 0; i < kPins; ++i) {
        kordlls::handles::Pinned& pin = *pins[static_cast<size_t>(i)];
        const kordlls::handles::Liveness live = pin.Live();
        // The closer has made this handle dead and now waits for the pin to end.
        EXPECT_TRUE(WaitUntil([&] { return !live.Holds(); }));
        EXPECT_EQ(closed.load(), i) << "a close went past a pin";
        EXPECT_EQ(alive, kPins - i) << "an object went while pinned";
        pin.Unpin();
    }
    closer.join();
    EXPECT_EQ(alive, 0);
}

// Far more handles than the table delays before it reuses a slot: every value differs, and
// each closed one keeps failing while its slot serves a later handle.
TEST(HandleTable, NeverHandsOutAValueTwice) {
    std::atomic<int> alive{0};
    std::set<void*> seen;
    std::vector<void*> closed;
    for (int round = 0; round < 20000; ++round) {
        void* handle = kordlls::handles::Add(Kind::Key, std::make_shared<Probe>(&alive));
        ASSERT_TRUE(seen.insert(handle).second) << "value " << handle << " reused";
        if (round % 3 != 0) {  // some stay open
            kordlls::handles::Remove(handle, Mask(Kind::Key));
            closed.push_back(handle);
        }
    }
    for (void* handle : closed) {
        ASSERT_EQ(kordlls::handles::Find(handle, Mask(Kind::Key)), nullptr) << handle;
    }
}

TEST(HandleTable, ForgedValuesFindNothing) {
    std::atomic<int> alive{0};
    void* handle = kordlls::handles::Add(Kind::File, std::make_shared<Probe>(&alive));
    const auto value = reinterpret_cast<uintptr_t>(handle);
    int local = 0;
    const uintptr_t forged[] = {0,
                                4,
                                0xFFFC,
                                value + 1,
                                value + 2,
                                value + (uintptr_t{4} << 22),  // same slot, a later generation
                                value + (uintptr_t{4} << 21),  // a slot never handed out
                                uintptr_t{1} << 62,
                                ~uintptr_t{0},
                                ~uintptr_t{3},
                                reinterpret_cast<uintptr_t>(&local)};
    for (uintptr_t each : forged) {
        SCOPED_TRACE(each);
        Kind kind{};
        EXPECT_FALSE(kordlls::handles::KindOf(reinterpret_cast<void*>(each), &kind));
        EXPECT_EQ(kordlls::handles::Find(reinterpret_cast<void*>(each), 0xFFFFFFFFu), nullptr);
        EXPECT_EQ(kordlls::handles::Remove(reinterpret_cast<void*>(each), 0xFFFFFFFFu), nullptr);
    }
    EXPECT_NE(kordlls::handles::Find(handle, Mask(Kind::File)), nullptr) << "untouched";
}

}  // namespace
