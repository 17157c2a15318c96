// What every korctl subcommand shares: the global options, the exit codes, one-line
// errors on stderr, and the forms in which bytes, addresses and keys are shown. It brings
// the shared helpers of output along: engine codes in words, tables, JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Numbers.h"
#include "tools/korctl/EngineCodes.h"
#include "tools/korctl/Output.h"
#include "tools/korctl/Table.h"

namespace korctl {

enum Exit { kSuccess = 0, kFailure = 1, kUsage = 2 };

struct Options {
    bool json = false;
    bool debug = false;
};

// A fault in the command line found after parsing (exit 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A failure that ends the subcommand (exit 1).
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "korctl: " + what on stderr, one line.
void Report(const std::string& what);

std::string Hex(const unsigned char* bytes, size_t size);
std::string Address(const unsigned char* six);
std::string KeyText(uint64_t key);
// "0x" and at least width hexadecimal digits.
std::string HexValue(uint64_t value, int width);
// Bytes as hexadecimal digits, blanks, colons and dashes between them allowed.
std::vector<unsigned char> ParseHex(const std::string& text);
// A number within [0, high], digits only (no sign, no blanks): decimal, or hexadecimal
// after 0x, unless radix says otherwise. UsageError "WHAT 'TEXT' is not a number from 0 to
// HIGH" when it is not.
uint64_t ParseNumber(const std::string& text, uint64_t high, const std::string& what,
                     kordlls::common::Radix radix = kordlls::common::Radix::kDecimalOr0xHex);
// A finite number of seconds within [0, high], decimal with an optional fraction ("inf",
// "nan", exponents beyond high and negative numbers are refused).
double ParseSeconds(const std::string& text, double high, const std::string& what);

}  // namespace korctl
