// WriteFile of 64 bytes beside write(2) of the same bytes to the same kind of file: a
// file of its own in one temporary folder, opened alike (plain, and written through:
// FILE_FLAG_WRITE_THROUGH beside O_DSYNC). Both rewind every few thousand writes, so that
// neither file grows without end and both pay the same for it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "win32/file.h"
#include "win32/handleapi.h"

namespace {

constexpr DWORD kSize = 64;
constexpr int64_t kRewindEvery = 4096;
const std::string kLine = std::string(kSize - 1, '.') + "\n";

class Folder {
public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kordlls-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void writeFileKordlls(benchmark::State& state, DWORD flags) {
    Folder folder;
    HANDLE file = CreateFileA(folder.file("kordlls.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, CREATE_ALWAYS, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        state.SkipWithError("CreateFileA failed");
        return;
    }
    int64_t written = 0;
    for (auto _ : state) {
        DWORD count = 0;
        if (!WriteFile(file, kLine.data(), kSize, &count, nullptr)) {
            state.SkipWithError("WriteFile failed");
            break;
        }
        if (++written % kRewindEvery == 0) {
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        }
    }
    CloseHandle(file);
    state.SetBytesProcessed(state.iterations() * kSize);
}

void writeBaseline(benchmark::State& state, int flags) {
    Folder folder;
    const int fd = open(folder.file("baseline.log").c_str(),
                        O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0600);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    int64_t written = 0;
    for (auto _ : state) {
        if (write(fd, kLine.data(), kSize) != kSize) {
            state.SkipWithError("write failed");
            break;
        }
        if (++written % kRewindEvery == 0) {
            lseek(fd, 0, SEEK_SET);
        }
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK_CAPTURE(writeFileKordlls, plain, FILE_ATTRIBUTE_NORMAL)->Name("WriteFile64/kordlls");
BENCHMARK_CAPTURE(writeBaseline, plain, 0)->Name("WriteFile64/baseline");
BENCHMARK_CAPTURE(writeFileKordlls, through, FILE_FLAG_WRITE_THROUGH)
    ->Name("WriteFileThrough64/kordlls");
BENCHMARK_CAPTURE(writeBaseline, through, O_DSYNC)->Name("WriteFileThrough64/baseline");

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
