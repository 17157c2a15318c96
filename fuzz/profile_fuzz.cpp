// Any file bytes and any calls: reads never go out of bounds and give results within the
// buffer, zero-ended; a write either is refused for a name or value that could not be
// read back from one line of the file, or reads back as written (blanks around it trimmed, matching
// outer quotes dropped, as every value reads); a deleted key or section is gone.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "win32/errors.h"
#include "win32/profile.h"

namespace {

std::string file;

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// What a value reads as once written.
std::string asRead(const std::string& value) {
    std::string text = trimmed(value);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

bool oneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

bool writable(const std::string& section, const std::string& key, const std::string& value) {
    const std::string name = trimmed(key);
    return oneLine(section) && section.find(']') == std::string::npos && oneLine(name) &&
           name.find('=') == std::string::npos && !name.empty() && name[0] != '[' &&
           name[0] != ';' && oneLine(value);
}

// A read into a guarded buffer of size bytes: nothing written past it, and a result that
// fits with its zero byte.
void checkedRead(FuzzedDataProvider& input, const char* section, const char* key) {
    const size_t size = input.ConsumeIntegralInRange<size_t>(0, 96);
    std::vector<unsigned char> buffer(size + kGuardBytes, kGuard);
    char* out = reinterpret_cast<char*>(buffer.data());
    const DWORD result =
        section != nullptr && key == nullptr && input.ConsumeBool()
            ? GetPrivateProfileSectionA(section, out, static_cast<DWORD>(size), file.c_str())
            : GetPrivateProfileStringA(section, key, "fallback", out, static_cast<DWORD>(size),
                                       file.c_str());
    for (size_t i = size; i < buffer.size(); ++i) {
        check(buffer[i] == kGuard);
    }
    if (size == 0) {
        check(result == 0);
        return;
    }
    check(result < size && out[result] == '\0');
}

std::string readBack(const std::string& section, const std::string& key) {
    std::vector<char> value(4096);
    GetPrivateProfileStringA(section.c_str(), key.c_str(), "\x01", value.data(),
                             static_cast<DWORD>(value.size()), file.c_str());
    return value.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/kordlls-profile-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::abort();
    }
    setenv("KORDLLS_PREFIX", (std::string(folder) + "/prefix").c_str(), 1);
    file = std::string(folder) + "/fuzz.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << input.ConsumeRandomLengthString(2048);
    for (int calls = 0; calls < 8 && input.remaining_bytes() > 0; ++calls) {
        // What the calls see of a name or value ends at its first zero byte.
        const std::string section = input.ConsumeRandomLengthString(16).c_str();
        const std::string key = input.ConsumeRandomLengthString(16).c_str();
        switch (input.ConsumeIntegralInRange(0, 4)) {
            case 0:
                checkedRead(input, section.c_str(), key.c_str());
                break;
            case 1:
                checkedRead(input, section.c_str(), nullptr);
                break;
            case 2:
                checkedRead(input, nullptr, nullptr);
                break;
            case 3: {
                const std::string value = input.ConsumeRandomLengthString(64).c_str();
                const BOOL wrote = WritePrivateProfileStringA(section.c_str(), key.c_str(),
                                                              value.c_str(), file.c_str());
                check(wrote == (writable(trimmed(section), key, value) ? TRUE : FALSE));
                if (wrote) {
                    check(readBack(section, key) == asRead(value));
                } else {
                    check(GetLastError() == ERROR_INVALID_PARAMETER);
                }
                break;
            }
            default: {
                const bool wholeSection = input.ConsumeBool();
                if (WritePrivateProfileStringA(section.c_str(),
                                               wholeSection ? nullptr : key.c_str(), nullptr,
                                               file.c_str())) {
                    check(readBack(section, key) == "\x01");
                }
                break;
            }
        }
    }
    return 0;
}
