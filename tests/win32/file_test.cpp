// Files as Windows callers see them: dispositions and their last errors, the share modes
// between handles, threads and processes, and the codes of each failure.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/registry.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void put(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

HANDLE open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// The flags the kernel reports for the one descriptor of this process open on path.
long descriptorFlags(const std::filesystem::path& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == path) {
            std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
            std::string field;
            while (info >> field) {
                if (field == "flags:") {
                    std::string octal;
                    info >> octal;
                    return std::stol(octal, nullptr, 8);
                }
            }
        }
    }
    return -1;
}

struct Disposition {
    const char* what;
    DWORD disposition;
    bool existing;
    bool opens;
    DWORD error;
    const char* after;  // the file's contents afterwards; null when there is no file
};

class CreateFileDisposition : public ::testing::TestWithParam<Disposition> {};

TEST_P(CreateFileDisposition, OpensCreatesOrEmptiesAsWindowsDoes) {
    const Disposition& c = GetParam();
    TempFolder folder;
    const auto path = folder.path() / "file.txt";
    if (c.existing) {
        put(path, "old");
    }
    SetLastError(12345);
    HANDLE file = open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(file));
    }
    if (c.after == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(path));
    } else {
        EXPECT_EQ(contents(path), c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateFileDisposition,
    ::testing::Values(
        Disposition{"create new absent", CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        Disposition{"create new existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        Disposition{"create always absent", CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        Disposition{"create always existing", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        Disposition{"open existing absent", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                    nullptr},
        Disposition{"open existing existing", OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        Disposition{"open always absent", OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        Disposition{"open always existing", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        Disposition{"truncate absent", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                    nullptr},
        Disposition{"truncate existing", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""}),
    CaseName<Disposition>);

TEST(CreateFileA, DosPathLandsInTheDriveWithMode0600AndCloseOnExec) {
    const std::filesystem::path drive =
        std::filesystem::path(std::getenv("KORDLLS_PREFIX")) / "drive_c";
    std::filesystem::create_directories(drive / "Logs");
    HANDLE file = open("c:\\LOGS\\Trace.log", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const auto path = drive / "Logs" / "Trace.log";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const long flags = descriptorFlags(path);
    EXPECT_NE(flags & O_CLOEXEC, 0);
    EXPECT_EQ(flags & O_DSYNC, 0);
    EXPECT_TRUE(CloseHandle(file));

    HANDLE through = open("C:\\Logs\\Trace.log", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                          FILE_FLAG_WRITE_THROUGH);
    ASSERT_NE(through, INVALID_HANDLE_VALUE);
    EXPECT_NE(descriptorFlags(path) & O_DSYNC, 0);
    EXPECT_TRUE(CloseHandle(through));
}

TEST(CreateFileA, FollowsASymbolicLinkOnTheWay) {
    TempFolder folder;
    std::filesystem::create_directory(folder.path() / "real");
    std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    HANDLE file = open((folder.path() / "link" / "f").string(), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "real" / "f"));
}

struct TypeCase {
    const char* what;
    const char* path;  // null for a FIFO made here
    DWORD access;
    DWORD type;
};

// A FIFO opened for one direction alone would wait for its peer; the open must not.
TEST(GetFileType, TellsFilesDevicesAndPipesAndOpeningNeverBlocks) {
    TempFolder folder;
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    put(folder.path() / "present", "data");
    const std::string present = (folder.path() / "present").string();
    const TypeCase cases[] = {
        {"regular file", present.c_str(), GENERIC_READ, FILE_TYPE_DISK},
        {"character device", "/dev/null", GENERIC_WRITE, FILE_TYPE_CHAR},
        {"FIFO for reading", fifo.c_str(), GENERIC_READ, FILE_TYPE_PIPE},
        {"FIFO for writing", fifo.c_str(), GENERIC_WRITE, FILE_TYPE_PIPE},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE file = open(c.path, c.access, kShareAll, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        SetLastError(12345);
        EXPECT_EQ(GetFileType(file), c.type);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
        EXPECT_TRUE(CloseHandle(file));
    }
}

TEST(GetFileInformationByHandle, SizeIdentityAndLinksOfTheOpenFile) {
    TempFolder folder;
    const auto path = folder.path() / "info";
    put(path, "12345");
    HANDLE first = open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    HANDLE second = open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    ASSERT_TRUE(GetFileInformationByHandle(first, &one));
    ASSERT_TRUE(GetFileInformationByHandle(second, &other));
    EXPECT_EQ(one.nFileSizeLow, 5u);
    EXPECT_EQ(one.nFileSizeHigh, 0u);
    EXPECT_EQ(one.nNumberOfLinks, 1u);
    EXPECT_EQ(one.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(one.dwVolumeSerialNumber, other.dwVolumeSerialNumber);
    EXPECT_EQ(one.nFileIndexLow, other.nFileIndexLow);
    EXPECT_EQ(one.nFileIndexHigh, other.nFileIndexHigh);
    // Since 1601, in 100 ns steps: a file written now is past 2020 (132223104000000000).
    const uint64_t written = (static_cast<uint64_t>(one.ftLastWriteTime.dwHighDateTime) << 32) |
                             one.ftLastWriteTime.dwLowDateTime;
    EXPECT_GT(written, 132223104000000000ull);
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(GetFileInformationByHandle(first, &one));
    EXPECT_EQ(one.nNumberOfLinks, 0u);
    EXPECT_EQ(one.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
}

TEST(Files, WriteReadSeekAndSizeOnOneHandle) {
    TempFolder folder;
    const auto path = folder.path() / "data.bin";
    HANDLE file = open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(file, "hello, world", 12, &count, nullptr));
    EXPECT_EQ(count, 12u);
    EXPECT_TRUE(FlushFileBuffers(file));
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 12u);
    EXPECT_EQ(high, 0u);

    EXPECT_EQ(SetFilePointer(file, 7, nullptr, FILE_BEGIN), 7u);
    char text[16] = {};
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &count, nullptr));
    EXPECT_EQ(std::string(text, count), "world");
    ASSERT_TRUE(ReadFile(file, text, sizeof text, &count, nullptr));
    EXPECT_EQ(count, 0u);  // the end of the file is no error

    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 7u);
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 5u);
    ASSERT_TRUE(WriteFile(file, ";", 1, &count, nullptr));
    EXPECT_EQ(contents(path), "hello; world");

    // The file ends where the handle is, shorter or longer than before.
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(contents(path), "hello");
    EXPECT_EQ(SetFilePointer(file, 7, nullptr, FILE_BEGIN), 7u);
    ASSERT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(contents(path), std::string("hello\0\0", 7));
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    ASSERT_TRUE(SetEndOfFile(file));
    ASSERT_TRUE(WriteFile(file, "; world", 7, &count, nullptr));
    EXPECT_EQ(contents(path), "hello; world");

    // Past 4 GiB with a high part: the position is the 64-bit one, the file grows sparse.
    LONG positionHigh = 1;
    EXPECT_EQ(SetFilePointer(file, 16, &positionHigh, FILE_BEGIN), 16u);
    EXPECT_EQ(positionHigh, 1);
    ASSERT_TRUE(WriteFile(file, "x", 1, &count, nullptr));
    EXPECT_EQ(GetFileSize(file, &high), 17u);
    EXPECT_EQ(high, 1u);
    positionHigh = -1;
    SetLastError(12345);
    EXPECT_EQ(SetFilePointer(file, -1, &positionHigh, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    positionHigh = 0;
    EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    positionHigh = 0;
    EXPECT_EQ(SetFilePointer(file, static_cast<LONG>(0xFFFFFFFFu), &positionHigh, FILE_BEGIN),
              INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(CloseHandle(file));
}

struct Failure {
    const char* what;
    std::function<bool(const std::filesystem::path& folder)> call;  // true when it failed
    DWORD error;
};

class FileFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(FileFailure, GivesTheWindowsCode) {
    TempFolder folder;
    put(folder.path() / "present", "data");
    std::filesystem::create_directory(folder.path() / "folder");
    SetLastError(12345);
    EXPECT_TRUE(GetParam().call(folder.path()));
    EXPECT_EQ(GetLastError(), GetParam().error);
}

bool failsToOpen(const std::filesystem::path& path, DWORD access, DWORD disposition,
                 DWORD share = 0) {
    HANDLE file = open(path, access, share, disposition);
    if (file == INVALID_HANDLE_VALUE) {
        return true;
    }
    CloseHandle(file);
    return false;
}

// Calls on a handle that was opened and closed, on a file handle of the wrong access,
// and on handles of another kind.
HANDLE closedHandle(const std::filesystem::path& folder) {
    HANDLE file = open(folder / "present", GENERIC_READ, kShareAll, OPEN_EXISTING);
    CloseHandle(file);
    return file;
}

template <class Call>
bool onHandle(const std::filesystem::path& folder, DWORD access, Call call) {
    HANDLE file = open(folder / "present", access, kShareAll, OPEN_EXISTING);
    const bool failed = !call(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return failed;
}

char buffer[8];
DWORD count;

INSTANTIATE_TEST_SUITE_P(
    Table, FileFailure,
    ::testing::Values(
        Failure{
            "missing folder open",
            [](const auto& f) { return failsToOpen(f / "none" / "x", GENERIC_WRITE, OPEN_ALWAYS); },
            ERROR_PATH_NOT_FOUND},
        Failure{"folder under a file",
                [](const auto& f) {
                    return failsToOpen(f / "present" / "x", GENERIC_READ, OPEN_EXISTING);
                },
                ERROR_PATH_NOT_FOUND},
        Failure{"missing drive",
                [](const auto&) { return failsToOpen("Q:\\x", GENERIC_WRITE, CREATE_ALWAYS); },
                ERROR_PATH_NOT_FOUND},
        Failure{"empty name",
                [](const auto&) { return failsToOpen("", GENERIC_READ, OPEN_EXISTING); },
                ERROR_PATH_NOT_FOUND},
        Failure{
            "folder opened",
            [](const auto& f) { return failsToOpen(f / "folder", GENERIC_READ, OPEN_EXISTING); },
            ERROR_ACCESS_DENIED},
        Failure{"unknown access",
                [](const auto& f) { return failsToOpen(f / "present", 0x10000000, OPEN_EXISTING); },
                ERROR_INVALID_PARAMETER},
        Failure{"unknown share",
                [](const auto& f) {
                    return failsToOpen(f / "present", GENERIC_READ, OPEN_EXISTING, 8);
                },
                ERROR_INVALID_PARAMETER},
        Failure{"unknown disposition",
                [](const auto& f) { return failsToOpen(f / "present", GENERIC_READ, 6); },
                ERROR_INVALID_PARAMETER},
        Failure{"truncate without write",
                [](const auto& f) {
                    return failsToOpen(f / "present", GENERIC_READ, TRUNCATE_EXISTING);
                },
                ERROR_INVALID_PARAMETER},
        Failure{
            "read closed handle",
            [](const auto& f) { return !ReadFile(closedHandle(f), buffer, 8, &count, nullptr); },
            ERROR_INVALID_HANDLE},
        Failure{"write closed handle",
                [](const auto& f) { return !WriteFile(closedHandle(f), "x", 1, &count, nullptr); },
                ERROR_INVALID_HANDLE},
        Failure{"seek closed handle",
                [](const auto& f) {
                    return SetFilePointer(closedHandle(f), 0, nullptr, FILE_BEGIN) ==
                           INVALID_SET_FILE_POINTER;
                },
                ERROR_INVALID_HANDLE},
        Failure{"size of closed handle",
                [](const auto& f) {
                    return GetFileSize(closedHandle(f), nullptr) == INVALID_FILE_SIZE;
                },
                ERROR_INVALID_HANDLE},
        Failure{"end of file on a read-only handle",
                [](const auto& f) { return onHandle(f, GENERIC_READ, SetEndOfFile); },
                ERROR_ACCESS_DENIED},
        Failure{"end of closed handle",
                [](const auto& f) { return !SetEndOfFile(closedHandle(f)); }, ERROR_INVALID_HANDLE},
        Failure{"information of closed handle",
                [](const auto& f) {
                    BY_HANDLE_FILE_INFORMATION information{};
                    return !GetFileInformationByHandle(closedHandle(f), &information);
                },
                ERROR_INVALID_HANDLE},
        Failure{"information without a place for it",
                [](const auto& f) {
                    return onHandle(f, GENERIC_READ, [](HANDLE h) {
                        return GetFileInformationByHandle(h, nullptr);
                    });
                },
                ERROR_INVALID_PARAMETER},
        Failure{"type of closed handle",
                [](const auto& f) { return GetFileType(closedHandle(f)) == FILE_TYPE_UNKNOWN; },
                ERROR_INVALID_HANDLE},
        Failure{"flush closed handle",
                [](const auto& f) { return !FlushFileBuffers(closedHandle(f)); },
                ERROR_INVALID_HANDLE},
        Failure{"close closed handle", [](const auto& f) { return !CloseHandle(closedHandle(f)); },
                ERROR_INVALID_HANDLE},
        Failure{"close invalid handle value",
                [](const auto&) { return !CloseHandle(INVALID_HANDLE_VALUE); },
                ERROR_INVALID_HANDLE},
        Failure{"close a registry key",
                [](const auto&) {
                    HKEY key = nullptr;
                    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\FileTest", 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                        return false;
                    }
                    const bool failed = !CloseHandle(reinterpret_cast<HANDLE>(key));
                    const DWORD error = GetLastError();
                    const bool keyStillOpen = RegCloseKey(key) == ERROR_SUCCESS;
                    SetLastError(error);
                    return failed && keyStillOpen;
                },
                ERROR_INVALID_HANDLE},
        Failure{"read without read access",
                [](const auto& f) {
                    return onHandle(f, GENERIC_WRITE, [](HANDLE h) {
                        return ReadFile(h, buffer, 8, &count, nullptr);
                    });
                },
                ERROR_ACCESS_DENIED},
        Failure{"write without write access",
                [](const auto& f) {
                    return onHandle(f, GENERIC_READ,
                                    [](HANDLE h) { return WriteFile(h, "x", 1, &count, nullptr); });
                },
                ERROR_ACCESS_DENIED},
        Failure{"flush without write access",
                [](const auto& f) { return onHandle(f, GENERIC_READ, FlushFileBuffers); },
                ERROR_ACCESS_DENIED},
        Failure{"write with overlapped",
                [](const auto& f) {
                    return onHandle(f, GENERIC_WRITE, [](HANDLE h) {
                        return WriteFile(h, "x", 1, &count, reinterpret_cast<LPOVERLAPPED>(buffer));
                    });
                },
                ERROR_INVALID_PARAMETER},
        Failure{"read without a count",
                [](const auto& f) {
                    return onHandle(f, GENERIC_READ, [](HANDLE h) {
                        return ReadFile(h, buffer, 8, nullptr, nullptr);
                    });
                },
                ERROR_INVALID_PARAMETER},
        Failure{"seek from nowhere",
                [](const auto& f) {
                    return onHandle(f, GENERIC_READ, [](HANDLE h) {
                        return SetFilePointer(h, 0, nullptr, 7) != INVALID_SET_FILE_POINTER;
                    });
                },
                ERROR_INVALID_PARAMETER},
        Failure{"seek past 4 GiB without a high part",
                [](const auto& f) {
                    return onHandle(f, GENERIC_READ, [](HANDLE h) {
                        return SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_BEGIN) !=
                                   INVALID_SET_FILE_POINTER &&
                               SetFilePointer(h, 0x7FFFFFFF, nullptr, FILE_CURRENT) !=
                                   INVALID_SET_FILE_POINTER &&
                               SetFilePointer(h, 2, nullptr, FILE_CURRENT) !=
                                   INVALID_SET_FILE_POINTER;
                    });
                },
                ERROR_INVALID_PARAMETER},
        Failure{"delete missing", [](const auto& f) { return !DeleteFileA((f / "none").c_str()); },
                ERROR_FILE_NOT_FOUND},
        Failure{"delete in missing folder",
                [](const auto& f) { return !DeleteFileA((f / "none" / "x").c_str()); },
                ERROR_PATH_NOT_FOUND},
        Failure{"delete a folder",
                [](const auto& f) { return !DeleteFileA((f / "folder").c_str()); },
                ERROR_ACCESS_DENIED},
        Failure{"move missing",
                [](const auto& f) {
                    return !MoveFileExA((f / "none").c_str(), (f / "new").c_str(), 0);
                },
                ERROR_FILE_NOT_FOUND},
        Failure{"move into missing folder",
                [](const auto& f) {
                    return !MoveFileExA((f / "present").c_str(), (f / "none" / "new").c_str(), 0);
                },
                ERROR_PATH_NOT_FOUND},
        Failure{"move over existing",
                [](const auto& f) {
                    put(f / "other", "other");
                    return !MoveFileExA((f / "present").c_str(), (f / "other").c_str(), 0) &&
                           contents(f / "other") == "other" && contents(f / "present") == "data";
                },
                ERROR_ALREADY_EXISTS},
        Failure{"move unknown flag",
                [](const auto& f) {
                    return !MoveFileExA((f / "present").c_str(), (f / "new").c_str(), 2);
                },
                ERROR_INVALID_PARAMETER}),
    CaseName<Failure>);

TEST(MoveFileExA, ReplacesAtomicallyOnRequest) {
    TempFolder folder;
    put(folder.path() / "new.ini", "new");
    put(folder.path() / "live.ini", "old");
    EXPECT_TRUE(MoveFileExA((folder.path() / "new.ini").c_str(),
                            (folder.path() / "live.ini").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(contents(folder.path() / "live.ini"), "new");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "new.ini"));
    EXPECT_TRUE(
        MoveFileExA((folder.path() / "live.ini").c_str(), (folder.path() / "moved").c_str(), 0));
    EXPECT_EQ(contents(folder.path() / "moved"), "new");
}

TEST(DeleteFileA, RemovesALinkNotItsTarget) {
    TempFolder folder;
    put(folder.path() / "target", "kept");
    std::filesystem::create_symlink(folder.path() / "target", folder.path() / "link");
    EXPECT_TRUE(DeleteFileA((folder.path() / "link").c_str()));
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "link"));
    EXPECT_EQ(contents(folder.path() / "target"), "kept");
}

struct Sharing {
    const char* what;
    DWORD firstAccess;
    DWORD firstShare;
    DWORD secondAccess;
    DWORD secondShare;
    bool admitted;
};

class ShareMode : public ::testing::TestWithParam<Sharing> {};

// Two handles of one process on one file: each has a descriptor of its own, so this is
// also what two threads see.
TEST_P(ShareMode, SecondHandleIsAdmittedOrRefusedWith32) {
    const Sharing& c = GetParam();
    TempFolder folder;
    const auto path = folder.path() / "shared";
    put(path, "held");
    HANDLE first = open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(12345);
    HANDLE second = open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.admitted);
    EXPECT_EQ(GetLastError(), c.admitted ? static_cast<DWORD>(ERROR_SUCCESS)
                                         : static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (second != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(CloseHandle(second));
    }
    // A refused CREATE_ALWAYS leaves the holder's data as it was.
    if (!c.admitted && (c.secondAccess & GENERIC_WRITE) != 0) {
        EXPECT_EQ(open(path, c.secondAccess, c.secondShare, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(contents(path), "held");
    }
    EXPECT_TRUE(CloseHandle(first));
    // The share ends with the handle.
    HANDLE again = open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;

INSTANTIATE_TEST_SUITE_P(
    Table, ShareMode,
    ::testing::Values(Sharing{"writer sharing read refuses a writer", W, SR, W, SR | SW, false},
                      Sharing{"writer sharing read admits a reader sharing write", W, SR, R,
                              SR | SW, true},
                      Sharing{"reader not sharing write refused by a writer", W, SR, R, SR, false},
                      Sharing{"readers sharing read", R, SR, R, SR, true},
                      Sharing{"reader sharing read refuses a writer", R, SR, W, kShareAll, false},
                      Sharing{"exclusive reader refuses a reader", R, 0, R, kShareAll, false},
                      Sharing{"writers sharing write", W, SR | SW, W, SR | SW, true},
                      Sharing{"reader and writer of one handle", R | W, SR, R, SR | SW, true},
                      Sharing{"no access takes no part", 0, 0, R | W, 0, true},
                      Sharing{"no access is not refused", R | W, 0, 0, 0, true}),
    CaseName<Sharing>);

TEST(ShareMode, DeleteAndMoveNeedFileShareDelete) {
    TempFolder folder;
    const auto path = folder.path() / "held";
    put(path, "held");
    put(folder.path() / "other", "other");
    HANDLE held = open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExA(path.c_str(), (folder.path() / "away").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(
        MoveFileExA((folder.path() / "other").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(contents(path), "held");
    EXPECT_TRUE(CloseHandle(held));

    HANDLE sharing = open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(CloseHandle(sharing));
}

// A system that takes a write in parts, then fails.
int takenSoFar = 0;
ssize_t writeFiveThenFull(int fd, const void* data, size_t size) {
    if (takenSoFar >= 5) {
        errno = ENOSPC;
        return -1;
    }
    const size_t part = std::min<size_t>(size, 2);
    takenSoFar += static_cast<int>(part);
    return write(fd, data, part);
}

TEST(WriteFile, ShortWritesAddUpAndAFailureReportsWhatIsInTheFile) {
    TempFolder folder;
    const auto path = folder.path() / "short";
    HANDLE file = open(path, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(kordlls::os::SetSystemCall("write", reinterpret_cast<void*>(writeFiveThenFull)));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abcd", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    EXPECT_FALSE(WriteFile(file, "efghij", 6, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 2u);
    kordlls::os::SetSystemCall("write", nullptr);
    EXPECT_EQ(contents(path), "abcdef");
    EXPECT_TRUE(CloseHandle(file));
}

// Runs check in a child under the uid of nobody; its exit status, or -1 when the child
// could not become nobody.
int asNobody(const std::function<int()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(255);
        }
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(CreateFileA, FileTheCallerMayNotWriteGives5) {
    TempFolder folder;
    const auto path = folder.path() / "readonly";
    put(path, "data");
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    const auto tryWrite = [&path] {
        HANDLE file = open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
        const DWORD error = GetLastError();
        HANDLE reader = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        // Reading works: the refusal is for the file's writing, not its folder.
        if (file != INVALID_HANDLE_VALUE || reader == INVALID_HANDLE_VALUE) {
            return 100;
        }
        CloseHandle(reader);
        return static_cast<int>(error);
    };
    int error;
    if (geteuid() == 0) {
        error = asNobody(tryWrite);
        if (error < 0) {
            GTEST_SKIP() << "cannot run a process as nobody here";
        }
    } else {
        error = tryWrite();
    }
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(contents(path), "data");
}

TEST(ShareMode, HoldsAcrossProcessesUntilTheHolderIsKilled) {
    TempFolder folder;
    const std::string path = (folder.path() / "log.txt").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        HANDLE file =
            open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH);
        DWORD written = 0;
        const char answer =
            file != INVALID_HANDLE_VALUE && WriteFile(file, "line\n", 5, &written, nullptr) ? 'y'
                                                                                            : 'n';
        if (write(ready[1], &answer, 1) != 1) {
            _exit(1);
        }
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    EXPECT_EQ(answer, 'y');

    EXPECT_EQ(open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader = open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char text[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(reader, text, sizeof text, &got, nullptr));
    EXPECT_EQ(std::string(text, got), "line\n");
    EXPECT_TRUE(CloseHandle(reader));

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    HANDLE writer = open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

}  // namespace
