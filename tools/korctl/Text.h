// Texts as a terminal shows them: bytes from engines and the registry are not trusted to
// be UTF-8 or free of control characters.
#pragma once

#include <string>

namespace korctl {

// text with every control character (C0, DEL, C1) and every byte that is not part of a
// valid UTF-8 sequence written as \xNN, so that no cell can move the cursor or change
// the terminal's state.
std::string Printable(const std::string& text);
// The columns a UTF-8 text takes on a terminal: East Asian wide and emoji characters 2,
// combining marks 0, everything else 1.
size_t DisplayWidth(const std::string& text);

}  // namespace korctl
