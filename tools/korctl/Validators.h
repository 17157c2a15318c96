// Number options checked by the parser itself, in the one message style of korctl's
// numbers ("WHAT 'TEXT' is not a number from 0 to HIGH"), so that a bad number is a usage
// error (exit 2) before anything runs. The option keeps its text; the subcommand parses
// it again with the same function, which then cannot fail.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "common/Numbers.h"

namespace korctl {

// ParseNumber's range and forms.
CLI::Validator NumberUpTo(uint64_t high, const std::string& what,
                          kordlls::common::Radix radix = kordlls::common::Radix::kDecimalOr0xHex);
// ParseSeconds' range.
CLI::Validator SecondsUpTo(double high, const std::string& what);

}  // namespace korctl
