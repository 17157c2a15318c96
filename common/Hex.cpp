#include "common/Hex.h"

namespace kordlls::common {
namespace {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

ParsedBytes ParseHexBytes(std::string_view text) {
    ParsedBytes parsed;
    int high = -1;  // the first digit of a pair, until its second arrives
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') {
            continue;
        }
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            parsed.bytes.clear();
            parsed.error = "'" + std::string(text) + "' is not hexadecimal bytes";
            return parsed;
        }
        if (high < 0) {
            high = digit;
        } else {
            parsed.bytes.push_back(static_cast<unsigned char>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        parsed.bytes.clear();
        parsed.error = "'" + std::string(text) + "' has an odd number of hexadecimal digits";
    }
    return parsed;
}

}  // namespace kordlls::common
