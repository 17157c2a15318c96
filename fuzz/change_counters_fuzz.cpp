// Any registry change-counter file another process left or shares: mapping it never
// faults and gives only the codes the class states; a file this process makes its own
// starts clean; a file it cannot trust makes every stamp 0; and a writer's mark hides the
// slot's stamp until it settles, after which the stamp is a new one.
//
// Input: byte 0 holds flags (bit 0: mapped for writing; bit 1: another user holds the
// file; bit 2: the file has the size of a counter file, else it is the input's bytes
// from byte 9 on; bit 3: it carries the layout stamp), bytes 1 to 8 a key id, the rest the
// file's bytes, repeated to fill it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "win32/errors.h"
#include "win32/registry/change_counters.h"

using kordlls::registry::ChangeCounters;
using kordlls::registry::Stamp;

namespace {

constexpr size_t kHeaderSize = 64;
constexpr size_t kFileSize = kHeaderSize + ChangeCounters::kSlots * 2 * sizeof(uint64_t);
constexpr uint64_t kLayout = 0x3147484347524F4BULL;  // "KORGCHG1"

std::string path;

std::vector<uint8_t> fileBytes(uint8_t flags, const uint8_t* pattern, size_t length) {
    if ((flags & 0x04) == 0) {
        return std::vector<uint8_t>(pattern, pattern + length);
    }
    std::vector<uint8_t> bytes(kFileSize, 0);
    for (size_t i = 0; length != 0 && i < bytes.size(); ++i) {
        bytes[i] = pattern[i % length];
    }
    if ((flags & 0x08) != 0) {
        std::memcpy(bytes.data(), &kLayout, sizeof kLayout);
    }
    return bytes;
}

off_t sizeOf(int fd) {
    struct stat info {};
    check(fstat(fd, &info) == 0);
    return info.st_size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    path = MakeFuzzFolder("change-counters-fuzz") + "/registry.db-changes";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) {
        return 0;
    }
    const uint8_t flags = data[0];
    const bool writable = (flags & 0x01) != 0;
    const bool shared = (flags & 0x02) != 0;
    int64_t key = 0;
    std::memcpy(&key, data + 1, sizeof key);
    const std::vector<uint8_t> bytes = fileBytes(flags, data + 9, size - 9);

    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    check(fd >= 0);
    check(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    // Locks belong to open files, so a second open of the same file is another user.
    const int other = shared ? open(path.c_str(), O_RDONLY) : -1;
    check(!shared || (other >= 0 && flock(other, LOCK_SH) == 0));

    ChangeCounters counters;
    const int mapped = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    check(mapped >= 0);
    const LONG code = counters.Map(mapped, writable);
    const bool ours = bytes.size() == kFileSize && (flags & 0x08) != 0;
    if (writable && !shared) {
        // Alone: the file is made ours, sized and without marks.
        check(code == ERROR_SUCCESS && sizeOf(fd) == static_cast<off_t>(kFileSize));
        check(counters.Of(key) == 1);
    } else if (!ours) {
        // Shared and not ours: refused for writing, and read as "trust nothing".
        check(code == (writable ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS));
        check(counters.Of(key) == 0);
    } else {
        check(code == ERROR_SUCCESS);
    }
    if (shared) {
        // Another user's file keeps its size and contents.
        check(sizeOf(fd) == static_cast<off_t>(bytes.size()));
    }
    if (code == ERROR_SUCCESS && writable) {
        const Stamp before = counters.Of(key);
        counters.Changing(key);
        check(counters.Of(key) == 0);
        counters.Settle();
        const Stamp after = counters.Of(key);
        // 0 trusts nothing and is always safe; a stamp seen before the change never is.
        check((before == 0 || after != before) && counters.Of(key) == after);
    }
    counters.Close();
    if (other >= 0) {
        close(other);
    }
    close(fd);
    return 0;
}
