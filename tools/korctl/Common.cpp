#include "tools/korctl/Common.h"

#include <kordlls/kordlls.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "common/Hex.h"
#include "tools/korctl/Text.h"

namespace korctl {

void Report(const std::string& what) {
    // What is reported may carry names from an engine or the command line: escaped, so
    // that it stays one line and cannot command the terminal.
    std::cerr << "korctl: " << Printable(what) << std::endl;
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
    kordlls::common::ParsedBytes parsed = kordlls::common::ParseHexBytes(text);
    if (!parsed.ok()) {
        throw UsageError(parsed.error);
    }
    return parsed.bytes;
}

uint64_t ParseNumber(const std::string& text, uint64_t high, const std::string& what,
                     kordlls::common::Radix radix) {
    const kordlls::common::ParsedNumber<uint64_t> number =
        kordlls::common::ParseUnsigned(text, 0, high, radix);
    if (!number.ok()) {
        throw UsageError(what + " " + number.error);
    }
    return number.value;
}

double ParseSeconds(const std::string& text, double high, const std::string& what) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool plain = text.find_first_not_of("0123456789.") == std::string::npos;
    if (text.empty() || !plain || errno != 0 || *end != '\0' || !std::isfinite(value) ||
        value > high) {
        char bound[32];
        std::snprintf(bound, sizeof bound, "%.0f", high);
        throw UsageError(what + " '" + text + "' is not a number of seconds from 0 to " + bound);
    }
    return value;
}

}  // namespace korctl
