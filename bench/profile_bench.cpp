// Profile files: a read from the parsed copy beside a hash-map find (the floor of any
// look-up) and beside the one stat that checks the copy at every read; parsing a file of
// 1,000 keys beside inih parsing the same text; reading a whole section of 1,000 keys
// from a file not yet read (the section's names, then each value) beside inih reading
// the file and collecting the same pairs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "win32/profile.h"
#include "win32/profile/parsed_file.h"

namespace {

constexpr int kKeys = 1000;
const char kSection[] = "Features";
const char kKey[] = "Feature500";

std::string fileText() {
    std::string text = "; the features of one printer type\n[Features]\n";
    for (int i = 0; i < kKeys; ++i) {
        text += "Feature" + std::to_string(i) + " = setting " + std::to_string(i * 31) + "\n";
    }
    return text + "[Other]\nkey=value\n";
}

std::string& filePath() {
    static std::string path;
    return path;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

int collectFeatures(void* user, const char* section, const char* name, const char* value) {
    if (std::strcmp(section, kSection) == 0) {
        static_cast<Pairs*>(user)->emplace_back(name, value);
    }
    return 1;
}

void cachedRead(benchmark::State& state) {
    char value[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            GetPrivateProfileStringA(kSection, kKey, "", value, sizeof value, filePath().c_str()));
    }
}

void mapFind(benchmark::State& state) {
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < kKeys; ++i) {
        map["Feature" + std::to_string(i)] = "setting " + std::to_string(i * 31);
    }
    const std::string key = kKey;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(key));
    }
}

void statFile(benchmark::State& state) {
    struct stat info {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(stat(filePath().c_str(), &info));
    }
}

void parseLayer(benchmark::State& state) {
    const std::string text = fileText();
    for (auto _ : state) {
        kordlls::profile::ProfileFile file(text);
        benchmark::DoNotOptimize(file.entries().size());
    }
}

void parseInih(benchmark::State& state) {
    const std::string text = fileText();
    for (auto _ : state) {
        Pairs pairs;
        ini_parse_string(text.c_str(), collectFeatures, &pairs);
        benchmark::DoNotOptimize(pairs.size());
    }
}

void readSectionLayer(benchmark::State& state) {
    std::vector<char> names(64 * 1024);
    char value[1024];
    for (auto _ : state) {
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);  // forget the copy
        Pairs pairs;
        GetPrivateProfileStringA(kSection, nullptr, "", names.data(),
                                 static_cast<DWORD>(names.size()), filePath().c_str());
        for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
            GetPrivateProfileStringA(kSection, name, "", value, sizeof value, filePath().c_str());
            pairs.emplace_back(name, value);
        }
        benchmark::DoNotOptimize(pairs.size());
    }
}

void readSectionInih(benchmark::State& state) {
    for (auto _ : state) {
        Pairs pairs;
        ini_parse(filePath().c_str(), collectFeatures, &pairs);
        benchmark::DoNotOptimize(pairs.size());
    }
}

BENCHMARK(mapFind)->Name("CachedRead/baseline");
BENCHMARK(cachedRead)->Name("CachedRead/GetPrivateProfileStringA");
BENCHMARK(statFile)->Name("CachedRead/stat");
BENCHMARK(parseInih)->Name("Parse1000Keys/baseline");
BENCHMARK(parseLayer)->Name("Parse1000Keys/kordlls");
BENCHMARK(readSectionInih)->Name("ReadSection1000Keys/baseline");
BENCHMARK(readSectionLayer)->Name("ReadSection1000Keys/kordlls");

}  // namespace

int main(int argc, char** argv) {
    std::string folder = (std::filesystem::temp_directory_path() / "kordlls-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    setenv("KORDLLS_PREFIX", (folder + "/prefix").c_str(), 1);
    filePath() = folder + "/features.ini";
    std::ofstream(filePath(), std::ios::binary) << fileText();
    // A file that changed moments ago is read again at every call; this one stands still.
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    utimensat(AT_FDCWD, filePath().c_str(), past, 0);
    const int rc = RunBenchmarksWithRatios(argc, argv);
    std::filesystem::remove_all(folder);
    return rc;
}
