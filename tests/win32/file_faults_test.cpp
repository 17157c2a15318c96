// Each system call the file functions make, failed at its first call and at a later one:
// the function answers with the Windows code of the failure, leaves the files as they
// were and keeps no descriptor (the sanitizer build checks the memory).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"
#include "win32/errors.h"
#include "win32/faults.h"
#include "win32/file.h"
#include "win32/handleapi.h"
#include "win32/paths.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

size_t openDescriptors() {
    size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// What each case works on: "held", open for reading and writing on the handle `held`,
// and "other", a file no handle holds.
struct Files {
    TempFolder folder;
    fs::path heldPath = folder.path() / "held";
    fs::path other = folder.path() / "other";
    HANDLE held = INVALID_HANDLE_VALUE;

    std::string at(const char* name) const { return (folder.path() / name).string(); }
};

HANDLE openOther(const Files& f, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(f.other.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// True when the call failed and the files are as they were.
using Call = std::function<bool(Files&)>;

struct Fault {
    const char* what;
    const char* row;
    unsigned after;  // calls of the row that succeed first
    int error;
    DWORD code;
    Call call;
};

class FileFault : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        // The prefix and its Windows directory exist, so that a drive path looks only at
        // its own folders.
        char windows[MAX_PATH];
        ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
        std::ofstream(files_.heldPath) << "data";
        std::ofstream(files_.other) << "keep";
        files_.held = CreateFileA(files_.heldPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(files_.held, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(files_.held); }

    Files files_;
};

TEST_P(FileFault, GivesTheCodeAndLeaksNothing) {
    const Fault& c = GetParam();
    const size_t before = openDescriptors();
    KorFailCalls(c.row, c.after, 1, c.error);
    SetLastError(12345);
    const bool failed = c.call(files_);
    const DWORD code = GetLastError();
    KorFailCalls(c.row, 0, 0, 0);
    EXPECT_TRUE(failed);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(openDescriptors(), before) << "descriptors";
}

char buffer[8];
DWORD count;

bool refusedOpen(HANDLE file) {
    if (file == INVALID_HANDLE_VALUE) {
        return true;
    }
    CloseHandle(file);
    return false;
}

Fault cases[] = {
    {"open first", "open", 0, EMFILE, ERROR_TOO_MANY_OPEN_FILES,
     [](Files& f) {
         return refusedOpen(CreateFileA(f.at("new").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        0, nullptr)) &&
                !fs::exists(f.at("new"));
     }},
    {"open of the creation", "open", 1, ENOSPC, ERROR_DISK_FULL,
     [](Files& f) {
         return refusedOpen(CreateFileA(f.at("new").c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, 0, nullptr)) &&
                !fs::exists(f.at("new"));
     }},
    {"fstat of the open", "fstat", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         return refusedOpen(openOther(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
     }},
    {"first share lock", "fcntl", 0, ENOMEM, ERROR_NOT_ENOUGH_MEMORY,
     [](Files& f) {
         return refusedOpen(openOther(f, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
     }},
    {"share check after the marks", "fcntl", 3, ENOMEM, ERROR_NOT_ENOUGH_MEMORY,
     [](Files& f) {
         const bool refused =
             refusedOpen(openOther(f, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
         const DWORD error = GetLastError();
         const bool noMarkLeft = !refusedOpen(openOther(f, GENERIC_WRITE, 0, OPEN_EXISTING));
         SetLastError(error);
         return refused && noMarkLeft;
     }},
    {"ftruncate of create always", "ftruncate", 0, ENOSPC, ERROR_DISK_FULL,
     [](Files& f) {
         return refusedOpen(openOther(f, GENERIC_WRITE, 0, CREATE_ALWAYS)) &&
                contents(f.other) == "keep";
     }},
    {"ftruncate of the end of file", "ftruncate", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return !SetEndOfFile(f.held) && contents(f.heldPath) == "data"; }},
    {"lseek of the end of file", "lseek", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return !SetEndOfFile(f.held) && contents(f.heldPath) == "data"; }},
    {"fstat of the type", "fstat", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return GetFileType(f.held) == FILE_TYPE_UNKNOWN; }},
    {"fstat of the information", "fstat", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         BY_HANDLE_FILE_INFORMATION information{};
         return !GetFileInformationByHandle(f.held, &information);
     }},
    {"read first", "read", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return !ReadFile(f.held, buffer, 4, &count, nullptr) && count == 0; }},
    {"read later", "read", 1, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         return ReadFile(f.held, buffer, 2, &count, nullptr) &&
                !ReadFile(f.held, buffer, 2, &count, nullptr);
     }},
    {"write first", "write", 0, ENOSPC, ERROR_DISK_FULL,
     [](Files& f) {
         return !WriteFile(f.held, "new", 3, &count, nullptr) && count == 0 &&
                contents(f.heldPath) == "data";
     }},
    {"write later", "write", 1, EFBIG, ERROR_FILE_TOO_LARGE,
     [](Files& f) {
         return WriteFile(f.held, "DA", 2, &count, nullptr) &&
                !WriteFile(f.held, "TA", 2, &count, nullptr) && contents(f.heldPath) == "DAta";
     }},
    {"lseek first", "lseek", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         return SetFilePointer(f.held, 1, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER;
     }},
    {"lseek later", "lseek", 1, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         return SetFilePointer(f.held, 1, nullptr, FILE_CURRENT) == INVALID_SET_FILE_POINTER;
     }},
    {"fstat of the size", "fstat", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return GetFileSize(f.held, nullptr) == INVALID_FILE_SIZE; }},
    {"fstat of the size later", "fstat", 1, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         return GetFileSize(f.held, nullptr) == 4 &&
                GetFileSize(f.held, nullptr) == INVALID_FILE_SIZE;
     }},
    {"fsync first", "fsync", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return !FlushFileBuffers(f.held); }},
    {"fsync later", "fsync", 1, ENOSPC, ERROR_DISK_FULL,
     [](Files& f) { return FlushFileBuffers(f.held) && !FlushFileBuffers(f.held); }},
    {"fsync of a written-through move", "fsync", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) {
         return !MoveFileExA(f.other.c_str(), f.at("moved").c_str(), MOVEFILE_WRITE_THROUGH);
     }},
    {"unlink first", "unlink", 0, EROFS, ERROR_WRITE_PROTECT,
     [](Files& f) { return !DeleteFileA(f.other.c_str()) && contents(f.other) == "keep"; }},
    {"unlink later", "unlink", 1, EBUSY, ERROR_BUSY,
     [](Files& f) {
         return DeleteFileA(f.heldPath.c_str()) && !DeleteFileA(f.other.c_str()) &&
                contents(f.other) == "keep";
     }},
    {"open of the delete check", "open", 0, EMFILE, ERROR_TOO_MANY_OPEN_FILES,
     [](Files& f) { return !DeleteFileA(f.other.c_str()) && contents(f.other) == "keep"; }},
    {"stat telling a missing file from a missing folder", "stat", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return !DeleteFileA(f.at("missing").c_str()); }},
    {"renameat2 without replace", "renameat2", 0, EXDEV, ERROR_NOT_SAME_DEVICE,
     [](Files& f) {
         return !MoveFileExA(f.other.c_str(), f.at("moved").c_str(), 0) &&
                contents(f.other) == "keep" && !fs::exists(f.at("moved"));
     }},
    {"renameat2 later", "renameat2", 1, ENOSPC, ERROR_DISK_FULL,
     [](Files& f) {
         return MoveFileExA(f.other.c_str(), f.at("moved").c_str(), 0) &&
                !MoveFileExA(f.at("moved").c_str(), f.other.c_str(), 0) &&
                contents(f.at("moved")) == "keep";
     }},
    {"rename with replace", "rename", 0, EXDEV, ERROR_NOT_SAME_DEVICE,
     [](Files& f) {
         return !MoveFileExA(f.other.c_str(), f.heldPath.c_str(), MOVEFILE_REPLACE_EXISTING) &&
                contents(f.other) == "keep" && contents(f.heldPath) == "data";
     }},
    {"lstat telling a missing target folder", "lstat", 0, EIO, ERROR_IO_DEVICE,
     [](Files& f) { return !MoveFileExA(f.at("missing").c_str(), f.at("moved").c_str(), 0); }},
    // The set-up has made the usual prefix: a fresh one is the first folder made here.
    {"mkdir of the prefix", "mkdir", 0, EACCES, ERROR_ACCESS_DENIED,
     [](Files& f) {
         setenv("KORDLLS_PREFIX", f.at("fresh-prefix").c_str(), 1);
         return refusedOpen(
             CreateFileA("C:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
     }},
    {"opendir matching a name's case", "opendir", 0, EMFILE, ERROR_TOO_MANY_OPEN_FILES,
     [](Files&) {
         return refusedOpen(
             CreateFileA("C:\\NEW.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
     }},
    {"readdir matching a name's case", "readdir", 0, EIO, ERROR_IO_DEVICE,
     [](Files&) {
         return refusedOpen(
             CreateFileA("C:\\NEW.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, FileFault, ::testing::ValuesIn(cases), CaseName<Fault>);

// A close that fails still ends the handle: Windows reports only a bad handle.
TEST(CloseHandle, EndsTheHandleWhenCloseFails) {
    TempFolder folder;
    const std::string path = (folder.path() / "f").string();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    KorFailNextCalls("close", 1);
    EXPECT_TRUE(CloseHandle(file));
    KorFailNextCalls("close", 0);
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
