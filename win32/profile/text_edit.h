// The text of a profile file after one change. Every line the change does not touch keeps
// its bytes (comments, blank lines, spacing, line ends, a byte order mark); a new line
// takes the file's line end. A file without a byte order mark whose first line comes to
// start with the mark's bytes gets a mark in front, so that they stay part of it. Names are taken
// as given: callers trim them and refuse what cannot be written as one line. Each function returns
// nothing when the file would not change, so that such a call writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "win32/profile/parsed_file.h"

namespace kordlls::profile {

// The key set to value. An existing key keeps its spelling and everything in front of its
// value; a new key goes after the last key of its section (after the section line when
// it has none), a new section at the end of the file.
std::optional<std::string> WithValue(const ProfileFile& file, std::string_view section,
                                     std::string_view key, std::string_view value);

// Every line of that key in the section that reads search.
std::optional<std::string> WithoutKey(const ProfileFile& file, std::string_view section,
                                      std::string_view key);

// Every section of that name: its section line and each line up to the next one. For ""
// the keys before the first section line go too (the comments and blank lines there stay,
// as they belong to no section).
std::optional<std::string> WithoutSection(const ProfileFile& file, std::string_view section);

}  // namespace kordlls::profile
