// The change counters shared by the processes of one registry: two mappings of one file
// stand for two processes (each has its own open file and lock), and the registry's own
// writes are checked to move the stamps of every key whose rows they change.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/registry/change_counters.h"
#include "win32/registry/database.h"
#include "win32/registry/key_session.h"

namespace {

using kordlls::registry::ChangeCounters;
using kordlls::registry::Stamp;

class Counters : public ::testing::Test {
protected:
    int openFile(int flags = O_RDWR | O_CREAT) const {
        return open(path.c_str(), flags | O_CLOEXEC, 0600);
    }
    // Maps the file as one more process would.
    std::unique_ptr<ChangeCounters> process(bool writable = true) const {
        auto counters = std::make_unique<ChangeCounters>();
        EXPECT_EQ(counters->Map(openFile(writable ? O_RDWR | O_CREAT : O_RDONLY), writable),
                  ERROR_SUCCESS);
        return counters;
    }
    // A key whose stamp a mark of key leaves alone (it lies in another slot).
    static int64_t elsewhere(ChangeCounters& writer, const ChangeCounters& reader, int64_t key) {
        writer.Changing(key);
        int64_t other = key + 1;
        while (reader.Of(other) == 0) {
            ++other;
        }
        writer.Settle();
        return other;
    }

    TempFolder folder;
    const std::string path = folder.str() + "/registry.db-changes";
};

TEST_F(Counters, AWriteHidesTheKeyUntilItSettlesAndThenMovesItsStampOn) {
    auto reader = process();
    auto writer = process();
    const int64_t other = elsewhere(*writer, *reader, 7);
    const Stamp before = reader->Of(7);
    const Stamp otherBefore = reader->Of(other);
    ASSERT_NE(before, 0u);
    writer->Changing(7);
    EXPECT_EQ(reader->Of(7), 0u) << "rows read while the write runs must not be kept";
    EXPECT_EQ(reader->Of(other), otherBefore);
    writer->Settle();
    EXPECT_NE(reader->Of(7), 0u);
    EXPECT_NE(reader->Of(7), before);
    EXPECT_EQ(reader->Of(other), otherBefore);
}

TEST_F(Counters, AWriterClearsOnlyItsOwnMark) {
    auto reader = process();
    auto first = process();
    auto second = process();
    first->Changing(7);
    // The second writer takes the write lock between the first one's commit and its settle.
    second->Changing(7);
    first->Settle();
    EXPECT_EQ(reader->Of(7), 0u) << "the second writer has not committed yet";
    second->Settle();
    EXPECT_NE(reader->Of(7), 0u);
}

TEST_F(Counters, MarksOfAWriterThatDiedStayUntilTheNextWriterOrTheOnlyUserClearsThem) {
    auto reader = process();
    auto dead = process();
    dead->Changing(7);
    dead->Changing(8);
    dead.reset();  // a process killed before its settle leaves its marks in the file
    EXPECT_EQ(reader->Of(7), 0u);
    auto next = process();
    next->Changing(7);
    next->Settle();
    EXPECT_NE(reader->Of(7), 0u);
    EXPECT_EQ(reader->Of(8), 0u);
    reader.reset();
    next.reset();
    // Nobody else has the file mapped: nothing can have kept rows under the marks.
    auto alone = process();
    EXPECT_NE(alone->Of(8), 0u);
}

TEST_F(Counters, AFileOfAnotherLayoutIsMadeOursOnlyWhenNobodyElseUsesIt) {
    const int fd = openFile();
    ASSERT_EQ(write(fd, "not the counters", 16), 16);
    // Another process holds it, as the counters' users do.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    ChangeCounters refused;
    EXPECT_EQ(refused.Map(openFile(), true), ERROR_REGISTRY_CORRUPT);
    ChangeCounters reader;
    EXPECT_EQ(reader.Map(openFile(O_RDONLY), false), ERROR_SUCCESS);
    EXPECT_EQ(reader.Of(7), 0u) << "a reader trusts nothing of a file that is not ours";
    close(fd);
    reader.Close();
    auto alone = process();
    EXPECT_NE(alone->Of(7), 0u);
    auto other = process(false);
    EXPECT_EQ(other->Of(7), alone->Of(7));
}

// The registry's writes, each with the keys whose stamps it must move.
class RegistryWrites : public ::testing::Test {
protected:
    static HKEY create(HKEY parent, const char* path) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS)
            << path;
        return key;
    }
    static int64_t idOf(HKEY key) {
        return kordlls::handles::Find<kordlls::registry::OpenKey>(key, kordlls::handles::Kind::Key)
            ->id;
    }
    static Stamp stampOf(int64_t id) {
        LONG error = ERROR_SUCCESS;
        return kordlls::registry::OpenStore(&error)->StampOf(id);
    }
};

TEST_F(RegistryWrites, EachWriteMovesTheStampsOfTheKeysItChangesAndReadsMoveNone) {
    HKEY parent = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Stamps");
    HKEY child = create(parent, "Child");
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(child, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                             sizeof one),
              ERROR_SUCCESS);
    const int64_t parentId = idOf(parent);
    const int64_t childId = idOf(child);
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    struct Case {
        const char* what;
        std::function<LONG()> call;
        std::vector<int64_t> moved;  // empty: a read, that moves nothing
    };
    const std::vector<Case> cases = {
        {"set a value",
         [&] {
             return RegSetValueExA(child, "Value", 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&one), sizeof one);
         },
         {childId}},
        {"delete a value", [&] { return RegDeleteValueA(child, "Value"); }, {childId}},
        {"make a subkey",
         [&] {
             HKEY made = nullptr;
             const LONG code = RegCreateKeyExA(parent, "Second", 0, nullptr, 0, KEY_READ, nullptr,
                                               &made, nullptr);
             RegCloseKey(made);
             return code;
         },
         {parentId}},
        {"set a descriptor",
         [&] { return RegSetKeySecurity(child, DACL_SECURITY_INFORMATION, &sd); },
         {childId, parentId}},
        {"delete a subkey", [&] { return RegDeleteKeyA(parent, "Second"); }, {parentId}},
        {"delete a key itself", [&] { return RegDeleteKeyA(child, ""); }, {childId, parentId}},
        {"read",
         [&] {
             char name[64];
             DWORD length = sizeof name;
             HKEY opened = nullptr;
             LONG code =
                 RegEnumKeyExA(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
             if (code == ERROR_SUCCESS || code == ERROR_NO_MORE_ITEMS) {
                 code = RegOpenKeyExA(parent, "", 0, KEY_READ, &opened);
             }
             RegCloseKey(opened);
             return code;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stamp parentBefore = stampOf(parentId);
        const Stamp childBefore = stampOf(childId);
        ASSERT_NE(parentBefore, 0u);
        ASSERT_NE(childBefore, 0u);
        ASSERT_EQ(c.call(), ERROR_SUCCESS);
        for (const auto& [id, before] :
             {std::pair{parentId, parentBefore}, {childId, childBefore}}) {
            const bool expected = std::find(c.moved.begin(), c.moved.end(), id) != c.moved.end();
            EXPECT_NE(stampOf(id), 0u) << "a write that returned left its marks";
            EXPECT_EQ(stampOf(id) != before, expected) << "key " << id;
        }
    }
    RegCloseKey(child);
    RegCloseKey(parent);
}

}  // namespace
