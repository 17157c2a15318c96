// The registry as a caller drives it: paths, names, value types and data, enumeration
// indexes from outside. Every call must answer with a Windows code, keep within the
// buffers it was handed, and read back exactly what a write it acknowledged stored.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "win32/registry.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() { return size == 0 ? 0 : (--size, *data++); }
    // A name of up to 12 bytes; backslashes make paths of it, zero bytes end it.
    std::string name() {
        std::string text;
        for (uint8_t n = byte() % 13; n > 0 && size > 0; --n) {
            text += static_cast<char>(byte());
        }
        return text.substr(0, text.find('\0'));
    }
    std::vector<BYTE> bytes() {
        std::vector<BYTE> out;
        for (uint8_t n = byte() % 64; n > 0 && size > 0; --n) {
            out.push_back(byte());
        }
        return out;
    }
};

bool isCode(LONG code) {
    return code >= 0 && code < 20000;
}

void prepare() {
    char folder[] = "/tmp/kordlls-registry-fuzz-XXXXXX";
    check(mkdtemp(folder) != nullptr);
    setenv("KORDLLS_PREFIX", folder, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (prepare(), true);
    (void)ready;
    Input in{data, size};
    HKEY base = nullptr;
    check(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &base, nullptr) == ERROR_SUCCESS);
    std::vector<HKEY> open{base};
    for (int step = 0; step < 12 && in.size > 0; ++step) {
        HKEY key = open[in.byte() % open.size()];
        const uint8_t op = in.byte() % 8;
        const std::string name = in.name();
        switch (op) {
            case 0:
            case 1: {
                HKEY made = nullptr;
                const LONG code = op == 0
                                      ? RegCreateKeyExA(key, name.c_str(), 0, nullptr, 0,
                                                        KEY_ALL_ACCESS, nullptr, &made, nullptr)
                                      : RegOpenKeyExA(key, name.c_str(), 0, KEY_ALL_ACCESS, &made);
                check(isCode(code));
                if (code == ERROR_SUCCESS) {
                    open.push_back(made);
                }
                break;
            }
            case 2: {
                const DWORD type = in.byte() % 12;
                const std::vector<BYTE> value = in.bytes();
                const LONG code = RegSetValueExA(key, name.c_str(), 0, type, value.data(),
                                                 static_cast<DWORD>(value.size()));
                check(isCode(code));
                if (code == ERROR_SUCCESS) {
                    DWORD readType = 0;
                    std::vector<BYTE> back(value.size() + 1);
                    DWORD length = static_cast<DWORD>(back.size());
                    check(RegQueryValueExA(key, name.c_str(), nullptr, &readType, back.data(),
                                           &length) == ERROR_SUCCESS);
                    check(readType == type && length == value.size() &&
                          std::equal(value.begin(), value.end(), back.begin()));
                }
                break;
            }
            case 3: {
                std::vector<BYTE> back(in.byte());
                DWORD length = static_cast<DWORD>(back.size());
                DWORD type = 0;
                const LONG code = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                                   back.empty() ? nullptr : back.data(), &length);
                check(isCode(code));
                check(code != ERROR_SUCCESS || back.empty() || length <= back.size());
                break;
            }
            case 4: {
                const DWORD index = in.byte();
                std::vector<char> text(in.byte() % 32 + 1);
                DWORD length = static_cast<DWORD>(text.size());
                const LONG code = RegEnumKeyExA(key, index, text.data(), &length, nullptr, nullptr,
                                                nullptr, nullptr);
                check(code == ERROR_SUCCESS || code == ERROR_NO_MORE_ITEMS ||
                      code == ERROR_MORE_DATA || isCode(code));
                check(code != ERROR_SUCCESS || length < text.size());
                break;
            }
            case 5: {
                const DWORD index = in.byte();
                std::vector<char> text(in.byte() % 32 + 1);
                std::vector<BYTE> value(in.byte() % 64);
                DWORD nameLength = static_cast<DWORD>(text.size());
                DWORD valueLength = static_cast<DWORD>(value.size());
                const LONG code =
                    RegEnumValueA(key, index, text.data(), &nameLength, nullptr, nullptr,
                                  value.empty() ? nullptr : value.data(), &valueLength);
                check(isCode(code));
                check(code != ERROR_SUCCESS || nameLength < text.size());
                break;
            }
            case 6:
                check(isCode(RegDeleteValueA(key, name.c_str())));
                break;
            default:
                check(isCode(RegDeleteKeyA(key, name.c_str())));
                break;
        }
    }
    for (HKEY key : open) {
        RegCloseKey(key);
    }
    return 0;
}
