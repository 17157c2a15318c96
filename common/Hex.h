// Bytes written as hexadecimal digits, as people type them: "00 1a ff", "00:1a:ff",
// "00-1a-ff" or "001aff". A refusal is a result, never an exception.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kordlls::common {

struct ParsedBytes {
    std::vector<unsigned char> bytes;  // meaningful only when ok()
    // Empty when ok(); else "'TEXT' is not hexadecimal bytes" or "'TEXT' has an odd
    // number of hexadecimal digits", for callers to put in their own messages.
    std::string error;

    bool ok() const { return error.empty(); }
};

// Pairs of hexadecimal digits (either case); blanks, ':' and '-' may stand anywhere
// between digits and are skipped. Empty text is no bytes.
ParsedBytes ParseHexBytes(std::string_view text);

}  // namespace kordlls::common
