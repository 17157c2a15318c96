// Blanks cut from the ends of a text, and a text cut into words or fields. The views
// returned point into the text given, which must outlive them.
#pragma once

#include <string_view>
#include <vector>

namespace kordlls::common {

// Spaces and tabs: what a line of a settings file may have around its parts.
inline constexpr std::string_view kBlanks = " \t";
// Every character isspace() knows in the C locale.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// text without the characters of set at either end (or at its end only).
std::string_view Trim(std::string_view text, std::string_view set = kBlanks);
std::string_view TrimRight(std::string_view text, std::string_view set = kBlanks);

// The runs of text between characters of separators; none is empty.
std::vector<std::string_view> Words(std::string_view text,
                                    std::string_view separators = kWhitespace);
// The fields of text between each separator: n separators give n + 1 fields, empty
// ones included.
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace kordlls::common
