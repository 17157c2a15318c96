// printf-style formatting with the widths of Windows: a plain or 'l' integer conversion
// reads a 32-bit argument ("%ld" of a LONG), 'll' and 'I64' read 64 bits, 'h' and 'hh'
// narrow to 16 and 8 bits, 'I', 'z', 't' and 'j' read pointer-sized values. The C library
// of LP64 Linux would read 64 bits for 'l', so formats written for Windows pass through
// this engine before any argument is read.
//
// One engine serves wsprintfA, CString::Format and the inserts of FormatMessage: a
// conversion is parsed once into a ConversionSpec, its argument is read (from a va_list,
// or from a table the caller filled), and the value is appended to a std::string, which
// grows as needed: nothing is written past any buffer. '%n' is never honoured. Widths
// and precisions are capped at kMaxFieldWidth.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/export.h"

namespace kordlls::printf {

constexpr int kMaxFieldWidth = 4096;

enum class ArgKind { none, signedInt, unsignedInt, character, text, pointer, real };

struct ConversionSpec {
    char flags[8] = {};  // of "-+ #0", each at most once, in the order given
    int width = 0;       // 0: no minimum width
    bool widthFromArgument = false;
    int precision = -1;  // -1: none
    bool precisionFromArgument = false;
    int bits = 32;        // integer width read: 8, 16, 32 or 64
    char conversion = 0;  // d i u o x X c s p e E f F g G a A
    ArgKind kind = ArgKind::none;
};

union ArgValue {
    int64_t integer;
    const char* text;
    const void* pointer;
    double real;
};

// Wraps a va_list so that it can be handed on by reference and read in turn.
struct ArgumentList {
    va_list list;
};

// Parses the conversion that follows a '%' in text (at most length bytes). Returns the
// number of bytes it takes, or 0 when they do not make a conversion.
KORDLLS_API size_t ParseConversion(const char* text, size_t length, ConversionSpec& conversionSpec);

// Reads one argument of the kind conversionSpec names.
KORDLLS_API ArgValue ReadArgument(const ConversionSpec& conversionSpec, ArgumentList& arguments);

// Appends value as conversionSpec says; width and precision replace the conversionSpec's own when
// it takes them from arguments.
KORDLLS_API void AppendConversion(std::string& out, const ConversionSpec& conversionSpec,
                                  ArgValue value, int width, int precision);

// Appends format with its conversions filled from arguments.
KORDLLS_API void AppendFormatted(std::string& out, const char* format, ArgumentList& arguments);

}  // namespace kordlls::printf
