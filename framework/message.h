// The insert engine of FormatMessage, split so that the arguments can come from a
// va_list (CString::FormatMessage) or from a table (tests, fuzzing).
#pragma once

#include <string>
#include <vector>

#include "win32/core/printf_engine.h"
#include "win32/export.h"

namespace kordlls::message {

constexpr int kMaxInsert = 99;

// The conversion of each insert 1..n that text names (the first one given wins); an
// insert the text does not name keeps kind ArgKind::none. The result has as many entries
// as the highest insert named.
KORDLLS_API std::vector<printf::ConversionSpec> InsertConversions(const char* text);

// Appends text with its inserts filled from values (values[0] is argument 1). An insert
// n whose width or precision is '*' takes them from arguments n and n + 1 and its value
// from the argument after them ("%1!*.*s!" with 4, 2, "Bill" gives "  Bi"), as Windows
// documents; an insert that would read beyond values.size(), or take an argument as
// another kind than the first insert naming it did ("%1!d! %1!s!"), stands as written.
// A text ending in a lone '%' is refused, as FormatMessageA refuses it: false, nothing
// appended (InsertConversions gives it none).
KORDLLS_API bool AppendMessageWithValues(std::string& out, const char* text,
                                         const std::vector<printf::ArgValue>& values);

// Reads the inserts text names from arguments, in order, and appends the filled text;
// refused as above, reading no argument.
KORDLLS_API bool AppendMessage(std::string& out, const char* text, printf::ArgumentList& arguments);

}  // namespace kordlls::message
