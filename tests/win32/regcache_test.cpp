// The registry's read cache within one process: a hit answers exactly as the store does and
// reads nothing, rights are still checked per handle, nothing read inside an older snapshot
// is kept, the memory it holds stays under its cap with the least recently used dropped
// first, and the caller's identity is worked out once yet follows the effective ids.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/registry/database.h"
#include "win32/registry/key_session.h"
#include "win32/registry/read_cache.h"
#include "win32/registry/read_cache_index.h"
#include "win32/security/access_check.h"

namespace {

using kordlls::registry::ReadCache;

const char kPath[] = "SOFTWARE\\CacheTest";

HKEY create(const char* path, REGSAM rights = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, rights, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    return key;
}

void set(HKEY key, const char* name, const std::string& data, DWORD type = REG_BINARY) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

ReadCache::Usage held() {
    std::lock_guard<std::mutex> guard(kordlls::registry::Store::Lock());
    return ReadCache::Get().Held();
}

// What one RegQueryValueExA hands back, as the caller sees it.
struct Outcome {
    LONG rc;
    DWORD type;
    DWORD size;
    std::string data;
    bool operator==(const Outcome& o) const {
        return rc == o.rc && type == o.type && size == o.size && data == o.data;
    }
};

struct QueryCase {
    const char* what;
    const char* name;
    bool withData;
    DWORD space;
};

Outcome query(HKEY key, const QueryCase& c) {
    std::vector<BYTE> buffer(c.space + 1, 0xEE);
    Outcome out{0, 0xFFFF, c.space, {}};
    out.rc = RegQueryValueExA(key, c.name, nullptr, &out.type, c.withData ? buffer.data() : nullptr,
                              &out.size);
    out.data.assign(buffer.begin(), buffer.end());
    return out;
}

TEST(RegistryCache, AHitAnswersAsTheStoreDidAndReadsNothing) {
    HKEY key = create(kPath);
    set(key, "Small", "abcdef");
    set(key, "Empty", "", REG_SZ);
    const std::string large(ReadCache::kLargestKeptValue + 1, 'L');
    set(key, "Large", large);
    const QueryCase cases[] = {
        {"the data fits", "small", true, 64},
        {"the data fits exactly", "SMALL", true, 6},
        {"the data does not fit: 234 and the size needed", "Small", true, 5},
        {"no buffer: the size only", "Small", false, 0},
        {"an empty value", "Empty", true, 4},
        {"no such value", "Missing", true, 8},
        {"a value too large to keep", "Large", true, ReadCache::kLargestKeptValue + 8},
        {"a value too large to keep, asked for its size", "Large", false, 0},
    };
    for (const QueryCase& c : cases) {
        // Written again, so that the first query reads the store.
        set(key, "Small", "abcdef");
        set(key, "Empty", "", REG_SZ);
        set(key, "Large", large);
        const Outcome first = query(key, c);
        const uint64_t readsBefore = held().reads;
        const Outcome again = query(key, c);
        EXPECT_EQ(again, first) << c.what;
        const bool keptValue = std::strcmp(c.name, "Large") != 0;
        EXPECT_EQ(held().reads - readsBefore, keptValue ? 0u : 1u) << c.what;
    }
    EXPECT_EQ(query(key, cases[2]).rc, ERROR_MORE_DATA);
    EXPECT_EQ(query(key, cases[2]).size, 6u);
    EXPECT_EQ(query(key, cases[5]).rc, ERROR_FILE_NOT_FOUND);
    const Outcome whole = query(key, cases[6]);
    EXPECT_EQ(whole.data.substr(0, large.size()), large);
    RegCloseKey(key);
}

TEST(RegistryCache, WhatThisProcessWritesOrDeletesIsReadAtOnce) {
    HKEY key = create(kPath);
    const QueryCase value{"", "Value", true, 16};
    set(key, "Value", "one");
    EXPECT_EQ(query(key, value).data.substr(0, 3), "one");
    set(key, "Value", "two");
    EXPECT_EQ(query(key, value).data.substr(0, 3), "two");
    ASSERT_EQ(RegDeleteValueA(key, "Value"), ERROR_SUCCESS);
    EXPECT_EQ(query(key, value).rc, ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kPath), ERROR_SUCCESS);
    EXPECT_EQ(query(key, value).rc, ERROR_KEY_DELETED);
    HKEY reopened = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &reopened),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST(RegistryCache, EachHandleIsHeldToItsOwnRights) {
    HKEY full = create(kPath);
    set(full, "Value", "kept");
    const QueryCase value{"", "Value", true, 16};
    ASSERT_EQ(query(full, value).rc, ERROR_SUCCESS);
    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_SET_VALUE, &writeOnly),
              ERROR_SUCCESS);
    EXPECT_EQ(query(writeOnly, value).rc, ERROR_ACCESS_DENIED);
    RegCloseKey(writeOnly);
    ASSERT_EQ(query(full, value).rc, ERROR_SUCCESS);
    RegCloseKey(full);
    EXPECT_EQ(query(full, value).rc, ERROR_INVALID_HANDLE);
}

TEST(RegistryCache, TheIndexFindsWhatItHoldsThroughCollisionsAndRemovals) {
    kordlls::registry::HashIndex<int> index;
    std::map<uint64_t, int> held;
    std::mt19937_64 random(7);
    // Few home slots about the end of the array, so that runs of collisions wrap around it
    // and removals shift them back; at most 30 held, so that the array stays at 64 slots.
    const auto hashAt = [&](uint64_t home) { return (random() << 8) | home; };
    for (int step = 0; step < 20000; ++step) {
        const uint64_t home = 60 + random() % 8;
        if (held.empty() || (held.size() < 30 && random() % 2 == 0)) {
            const uint64_t hash = hashAt(home);
            if (held.count(hash) == 0) {
                index.Insert(hash, step);
                held[hash] = step;
            }
        } else {
            auto victim = held.begin();
            std::advance(victim, static_cast<long>(random() % held.size()));
            index.Erase(victim->first);
            held.erase(victim);
        }
        if (step % 7 == 0) {
            for (const auto& [hash, value] : held) {
                const int* found = index.Find(hash);
                ASSERT_NE(found, nullptr) << "step " << step;
                ASSERT_EQ(*found, value);
            }
            const uint64_t absent = hashAt(home);
            if (held.count(absent) == 0) {
                ASSERT_EQ(index.Find(absent), nullptr);
            }
        }
    }
}

TEST(RegistryCache, WhatIsReadInsideAnOlderSnapshotIsNotKept) {
    HKEY key = create(kPath);
    set(key, "Value", "v");
    kordlls::registry::Session session;
    kordlls::registry::Target target;
    ASSERT_EQ(session.Open(key, 0, &target), ERROR_SUCCESS);
    ReadCache& cache = ReadCache::Get();
    const kordlls::registry::KeptValue* value = nullptr;
    // A read transaction that has read already holds a snapshot from before any stamp
    // taken now: what it reads may be older than that stamp says.
    ASSERT_EQ(session.store().BeginRead(), ERROR_SUCCESS);
    ASSERT_EQ(session.keys().Exists(target.id), ERROR_SUCCESS);
    const size_t before = cache.Held().entries;
    ASSERT_EQ(cache.Value(session.store(), session.keys(), target.id, "Value", &value),
              ERROR_SUCCESS);
    EXPECT_EQ(value->data, "v");
    EXPECT_EQ(cache.Held().entries, before);
    ASSERT_EQ(session.store().EndRead(), ERROR_SUCCESS);
    ASSERT_EQ(cache.Value(session.store(), session.keys(), target.id, "Value", &value),
              ERROR_SUCCESS);
    EXPECT_EQ(cache.Held().entries, before + 1);
}

TEST(RegistryCache, FillingPastTheCapKeepsItUnderAndDropsTheLeastRecentlyUsedFirst) {
    HKEY key = create(kPath);
    const std::string data(ReadCache::kLargestKeptValue, 'x');
    const size_t count = ReadCache::kCapBytes / data.size() * 3 / 2;
    const QueryCase first{"", "V0", false, 0};
    const QueryCase second{"", "V1", false, 0};
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "V" + std::to_string(i);
        set(key, name.c_str(), data);
        ASSERT_EQ(query(key, {"", name.c_str(), false, 0}).rc, ERROR_SUCCESS);
        // V0 stays in use; V1 was used once, long ago.
        ASSERT_EQ(query(key, first).size, data.size());
        EXPECT_LE(held().bytes, ReadCache::kCapBytes);
    }
    EXPECT_GT(held().entries, ReadCache::kCapBytes / data.size() / 2);
    uint64_t reads = held().reads;
    ASSERT_EQ(query(key, first).rc, ERROR_SUCCESS);
    EXPECT_EQ(held().reads, reads) << "the value in use was dropped";
    ASSERT_EQ(query(key, second).rc, ERROR_SUCCESS);
    EXPECT_EQ(held().reads, reads + 1) << "the value used long ago is still held";
    RegCloseKey(key);
}

TEST(RegistryCache, ThreadsThatReadWhileOneWritesNeverGoBack) {
    HKEY key = create(kPath);
    constexpr DWORD kWrites = 2000;
    std::atomic<DWORD> written{0};
    std::thread writer([&] {
        for (DWORD n = 1; n <= kWrites; ++n) {
            ASSERT_EQ(
                RegSetValueExA(key, "Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4),
                ERROR_SUCCESS);
            written = n;
        }
    });
    const auto read = [&] {
        DWORD last = 0;
        while (last < kWrites) {
            const DWORD floor = written;  // returned before this read began
            HKEY fresh = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &fresh), ERROR_SUCCESS);
            DWORD value = 0;
            DWORD size = sizeof value;
            const LONG rc = RegQueryValueExA(fresh, "Counter", nullptr, nullptr,
                                             reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(fresh);
            if (floor == 0 && rc == ERROR_FILE_NOT_FOUND) {
                continue;
            }
            ASSERT_EQ(rc, ERROR_SUCCESS);
            ASSERT_GE(value, floor);
            ASSERT_GE(value, last);
            last = value;
        }
    };
    std::thread first(read);
    std::thread second(read);
    writer.join();
    first.join();
    second.join();
    RegCloseKey(key);
}

// Counts the calls of the stat row, which working out the administrator makes.
int gStats = 0;
int countingStat(const char* path, struct stat* info) {
    ++gStats;
    return ::stat(path, info);
}
// Effective ids as a test sets them.
uid_t gFakeUser = 0;
gid_t gFakeGroup = 0;
uid_t fakeGetEUid() {
    return gFakeUser;
}
gid_t fakeGetEGid() {
    return gFakeGroup;
}

TEST(RegistryCache, TheIdentityIsWorkedOutOnceAndFollowsTheEffectiveIds) {
    using kordlls::security::CurrentIdentity;
    using kordlls::security::MakeSid;
    // root is an administrator without looking at the disk: the test then runs as another
    // user, to whom it hands the prefix and its registry file.
    const bool root = geteuid() == 0;
    if (root) {
        gFakeUser = 4242;
        ASSERT_TRUE(kordlls::os::SetSystemCall("geteuid", reinterpret_cast<void*>(&fakeGetEUid)));
    }
    ASSERT_TRUE(kordlls::os::SetSystemCall("stat", reinterpret_cast<void*>(&countingStat)));
    const std::string prefix = std::getenv("KORDLLS_PREFIX");
    const std::string file = prefix + "/registry.db";
    ASSERT_EQ(mkdir(prefix.c_str(), 0700), 0);
    ASSERT_EQ(chown(prefix.c_str(), kordlls::os::GetEUid(), static_cast<gid_t>(-1)), 0);
    // Before the registry is there, the owner of the prefix is not yet an administrator;
    // what is found then is not kept.
    EXPECT_FALSE(CurrentIdentity()->administrator);
    const int made = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    close(made);
    ASSERT_EQ(chown(file.c_str(), kordlls::os::GetEUid(), static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(CurrentIdentity()->administrator);
    const int stats = gStats;
    const auto same = *CurrentIdentity();
    EXPECT_TRUE(same.administrator);
    EXPECT_EQ(gStats, stats) << "worked out again for the same ids";

    const BYTE unixIds[6] = {0, 0, 0, 0, 0, 22};
    gFakeGroup = kordlls::os::GetEGid() + 4242;
    ASSERT_TRUE(kordlls::os::SetSystemCall("getegid", reinterpret_cast<void*>(&fakeGetEGid)));
    const auto other = *CurrentIdentity();
    EXPECT_EQ(other.primaryGroup, MakeSid(unixIds, {2, gFakeGroup}));
    EXPECT_TRUE(other.Holds(MakeSid(unixIds, {2, gFakeGroup})));
    EXPECT_FALSE(other.Holds(same.primaryGroup));
    EXPECT_EQ(other.user, same.user);
    kordlls::os::SetSystemCall("getegid", nullptr);
    EXPECT_EQ(CurrentIdentity()->primaryGroup, same.primaryGroup);
    kordlls::os::SetSystemCall("stat", nullptr);
    kordlls::os::SetSystemCall("geteuid", nullptr);
}

}  // namespace
