#include "tools/korctl/Common.h"

#include <kordlls/kordlls.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace korctl {

void Report(const std::string& what) {
    std::cerr << "korctl: " << what << std::endl;
}

std::string WithCode(const std::string& what, long code) {
    return what + ": engine code " + std::to_string(code);
}

std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i != 0) {
            text += ' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string Address(const unsigned char* six) {
    std::string text = Hex(six, 6);
    for (char& c : text) {
        if (c == ' ') {
            c = ':';
        }
    }
    return text;
}

std::string KeyText(uint64_t key) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(key));
    return text;
}

std::string HexValue(uint64_t value, int width) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", width, static_cast<unsigned long long>(value));
    return text;
}

std::vector<unsigned char> ParseHex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw UsageError("'" + text + "' is not hexadecimal bytes");
        }
        digits += c;
    }
    if (digits.size() % 2 != 0) {
        throw UsageError("'" + text + "' has an odd number of hexadecimal digits");
    }
    std::vector<unsigned char> bytes;
    for (size_t at = 0; at < digits.size(); at += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

uint64_t ParseNumber(const std::string& text, uint64_t high, const std::string& what, int base) {
    errno = 0;
    char* end = nullptr;
    // Decimal unless 0x says otherwise: a leading zero does not make octal.
    if (base == 0) {
        base = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10;
    }
    unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || value > high) {
        throw UsageError(what + " '" + text + "' is not a number from 0 to " +
                         std::to_string(high));
    }
    return value;
}

void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths(header.size());
    for (size_t c = 0; c < header.size(); ++c) {
        widths[c] = header[c].size();
        for (const auto& row : rows) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                line += std::string(widths[c] - row[c].size() + 2, ' ');
            }
        }
        std::cout << line << '\n';
    };
    print(header);
    for (const auto& row : rows) {
        print(row);
    }
    std::cout.flush();
}

void PrintJson(const nlohmann::ordered_json& document) {
    // Engines hand back bytes, not UTF-8: invalid sequences are replaced, not fatal.
    std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
}

namespace {
void ToStderr(const char* text, void*) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}
}  // namespace

DebugToStderr::DebugToStderr(bool on) {
    if (on) {
        cookie_ = KorAddDebugListener(ToStderr, nullptr);
    }
}

DebugToStderr::~DebugToStderr() {
    if (cookie_ != 0) {
        KorRemoveDebugListener(cookie_);
    }
}

}  // namespace korctl
