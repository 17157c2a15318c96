#include "win32/core/printf_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kordlls::printf {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal field width or precision, capped; returns the bytes taken.
size_t readNumber(const char* text, size_t length, int& number) {
    size_t taken = 0;
    long value = 0;
    while (taken < length && isDigit(text[taken])) {
        value = std::min<long>(value * 10 + (text[taken] - '0'), kMaxFieldWidth);
        ++taken;
    }
    number = static_cast<int>(value);
    return taken;
}

bool startsWith(const char* text, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(text, prefix, n) == 0;
}

size_t readLength(const char* text, size_t length, int& bits) {
    constexpr int pointerBits = static_cast<int>(sizeof(void*) * 8);
    if (length == 0) {
        return 0;
    }
    const char second = length > 1 ? text[1] : '\0';
    switch (text[0]) {
        case 'h':
            bits = second == 'h' ? 8 : 16;
            return second == 'h' ? 2 : 1;
        case 'l':
            bits = second == 'l' ? 64 : 32;
            return second == 'l' ? 2 : 1;
        case 'I':
            if (startsWith(text, length, "I64")) {
                bits = 64;
                return 3;
            }
            if (startsWith(text, length, "I32")) {
                bits = 32;
                return 3;
            }
            bits = pointerBits;
            return 1;
        case 'L':
        case 'q':
        case 'j':
            bits = 64;
            return 1;
        case 'w':
            bits = 32;
            return 1;
        case 'z':
        case 't':
            bits = pointerBits;
            return 1;
        default:
            return 0;
    }
}

ArgKind kindOf(char conversion) {
    switch (conversion) {
        case 'd':
        case 'i':
            return ArgKind::signedInt;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            return ArgKind::unsignedInt;
        case 'c':
            return ArgKind::character;
        case 's':
            return ArgKind::text;
        case 'p':
            return ArgKind::pointer;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return ArgKind::real;
        default:
            return ArgKind::none;
    }
}

int64_t narrowSigned(int64_t value, int bits) {
    switch (bits) {
        case 8:
            return static_cast<int8_t>(value);
        case 16:
            return static_cast<int16_t>(value);
        case 32:
            return static_cast<int32_t>(value);
        default:
            return value;
    }
}

uint64_t narrowUnsigned(int64_t value, int bits) {
    uint64_t u = static_cast<uint64_t>(value);
    return bits >= 64 ? u : u & ((uint64_t{1} << bits) - 1);
}

// The C library's own format for one conversion, with the width and precision given as
// '*' arguments and the length modifier that matches the type passed to it on LP64.
std::string libraryFormat(const ConversionSpec& conversionSpec) {
    std::string format = "%";
    format += conversionSpec.flags;
    format += "*.*";
    switch (conversionSpec.kind) {
        case ArgKind::signedInt:
        case ArgKind::unsignedInt:
            format += "ll";
            break;
        default:
            break;
    }
    format += conversionSpec.conversion;
    return format;
}

constexpr int kPointerDigits = static_cast<int>(sizeof(void*) * 2);

std::string pointerFormat(const ConversionSpec& conversionSpec) {
    std::string format = "%";
    if (std::strchr(conversionSpec.flags, '-') != nullptr) {
        format += '-';
    }
    return format + "*.*llX";
}

template <typename T>
void appendWithLibrary(std::string& out, const std::string& format, int width, int precision,
                       T value) {
    char small[128];
    int needed = std::snprintf(small, sizeof small, format.c_str(), width, precision, value);
    if (needed < 0) {
        return;
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        out.append(small, static_cast<size_t>(needed));
        return;
    }
    size_t start = out.size();
    out.resize(start + static_cast<size_t>(needed) + 1);
    std::snprintf(&out[start], static_cast<size_t>(needed) + 1, format.c_str(), width, precision,
                  value);
    out.resize(start + static_cast<size_t>(needed));
}

// The common case, a number with no flags, width or precision, without the C library's
// general machinery.
bool appendPlainInteger(std::string& out, const ConversionSpec& conversionSpec, ArgValue value,
                        int width, int precision) {
    if (conversionSpec.flags[0] != '\0' || width != 0 || precision >= 0 ||
        (conversionSpec.kind != ArgKind::signedInt &&
         conversionSpec.kind != ArgKind::unsignedInt) ||
        conversionSpec.conversion == 'o') {
        return false;
    }
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    if (conversionSpec.conversion == 'x' || conversionSpec.conversion == 'X') {
        const char* alphabet =
            conversionSpec.conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
        uint64_t u = narrowUnsigned(value.integer, conversionSpec.bits);
        do {
            *--at = alphabet[u & 0xf];
            u >>= 4;
        } while (u != 0);
    } else {
        const bool negative = conversionSpec.kind == ArgKind::signedInt &&
                              narrowSigned(value.integer, conversionSpec.bits) < 0;
        uint64_t u = conversionSpec.kind == ArgKind::signedInt
                         ? static_cast<uint64_t>(narrowSigned(value.integer, conversionSpec.bits))
                         : narrowUnsigned(value.integer, conversionSpec.bits);
        if (negative) {
            u = ~u + 1;
        }
        do {
            *--at = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) {
            *--at = '-';
        }
    }
    out.append(at, static_cast<size_t>(end - at));
    return true;
}

}  // namespace

size_t ParseConversion(const char* text, size_t length, ConversionSpec& conversionSpec) {
    conversionSpec = ConversionSpec{};
    size_t at = 0;
    size_t flagCount = 0;
    while (at < length && std::strchr("-+ #0", text[at]) != nullptr && text[at] != '\0') {
        if (std::strchr(conversionSpec.flags, text[at]) == nullptr &&
            flagCount < sizeof conversionSpec.flags - 1) {
            conversionSpec.flags[flagCount++] = text[at];
        }
        ++at;
    }
    if (at < length && text[at] == '*') {
        conversionSpec.widthFromArgument = true;
        ++at;
    } else if (at < length && isDigit(text[at])) {
        at += readNumber(text + at, length - at, conversionSpec.width);
    }
    if (at < length && text[at] == '.') {
        ++at;
        if (at < length && text[at] == '*') {
            conversionSpec.precisionFromArgument = true;
            ++at;
        } else {
            at += readNumber(text + at, length - at, conversionSpec.precision);
        }
    }
    at += readLength(text + at, length - at, conversionSpec.bits);
    if (at >= length) {
        return 0;
    }
    conversionSpec.conversion = text[at];
    conversionSpec.kind = kindOf(conversionSpec.conversion);
    if (conversionSpec.kind == ArgKind::none) {
        return 0;
    }
    return at + 1;
}

ArgValue ReadArgument(const ConversionSpec& conversionSpec, ArgumentList& arguments) {
    ArgValue value{};
    switch (conversionSpec.kind) {
        case ArgKind::signedInt:
        case ArgKind::unsignedInt:
            if (conversionSpec.bits > 32) {
                value.integer = va_arg(arguments.list, long long);
            } else {
                value.integer = va_arg(arguments.list, int);
            }
            break;
        case ArgKind::character:
            value.integer = va_arg(arguments.list, int);
            break;
        case ArgKind::text:
            value.text = va_arg(arguments.list, const char*);
            break;
        case ArgKind::pointer:
            value.pointer = va_arg(arguments.list, const void*);
            break;
        case ArgKind::real:
            value.real = va_arg(arguments.list, double);
            break;
        case ArgKind::none:
            break;
    }
    return value;
}

void AppendConversion(std::string& out, const ConversionSpec& conversionSpec, ArgValue value,
                      int width, int precision) {
    if (appendPlainInteger(out, conversionSpec, value, width, precision)) {
        return;
    }
    width = std::clamp(width, -kMaxFieldWidth, kMaxFieldWidth);
    precision = std::min(precision, kMaxFieldWidth);
    const std::string format = libraryFormat(conversionSpec);
    switch (conversionSpec.kind) {
        case ArgKind::signedInt:
            appendWithLibrary(
                out, format, width, precision,
                static_cast<long long>(narrowSigned(value.integer, conversionSpec.bits)));
            break;
        case ArgKind::unsignedInt:
            appendWithLibrary(out, format, width, precision,
                              static_cast<unsigned long long>(
                                  narrowUnsigned(value.integer, conversionSpec.bits)));
            break;
        case ArgKind::character:
            appendWithLibrary(out, format, width, precision, static_cast<int>(value.integer));
            break;
        case ArgKind::text:
            appendWithLibrary(out, format, width, precision,
                              value.text != nullptr ? value.text : "(null)");
            break;
        case ArgKind::pointer:
            // As Windows prints an address: every hexadecimal digit of the pointer, in
            // capitals, without a "0x".
            appendWithLibrary(
                out, pointerFormat(conversionSpec), width, std::max(precision, kPointerDigits),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value.pointer)));
            break;
        case ArgKind::real:
            appendWithLibrary(out, format, width, precision, value.real);
            break;
        case ArgKind::none:
            break;
    }
}

void AppendFormatted(std::string& out, const char* format, ArgumentList& arguments) {
    if (format == nullptr) {
        return;
    }
    const size_t length = std::strlen(format);
    size_t at = 0;
    while (at < length) {
        const char* percent = static_cast<const char*>(std::memchr(format + at, '%', length - at));
        if (percent == nullptr) {
            out.append(format + at, length - at);
            return;
        }
        out.append(format + at, static_cast<size_t>(percent - (format + at)));
        at = static_cast<size_t>(percent - format) + 1;
        if (at < length && format[at] == '%') {
            out += '%';
            ++at;
            continue;
        }
        ConversionSpec conversionSpec;
        size_t taken = ParseConversion(format + at, length - at, conversionSpec);
        if (taken == 0) {
            // Not a conversion: the text stands as written, as the C library leaves it.
            out += '%';
            continue;
        }
        at += taken;
        int width =
            conversionSpec.widthFromArgument ? va_arg(arguments.list, int) : conversionSpec.width;
        int precision = conversionSpec.precisionFromArgument ? va_arg(arguments.list, int)
                                                             : conversionSpec.precision;
        AppendConversion(out, conversionSpec, ReadArgument(conversionSpec, arguments), width,
                         precision);
    }
}

}  // namespace kordlls::printf
