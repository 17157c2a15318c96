#include "tools/korctl/RegFile.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/Numbers.h"
#include "common/Trim.h"
#include "common/Utf8.h"

namespace korctl::regfile {
namespace {

const char kVersion5[] = "Windows Registry Editor Version 5.00";
const char kVersion4[] = "REGEDIT4";
const size_t kLineLimit = 80;

void AppendUtf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | point >> 18);
        out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// UTF-16LE code units to UTF-8; false for an unpaired surrogate.
bool Utf16ToUtf8(const unsigned char* bytes, size_t units, std::string& out) {
    for (size_t i = 0; i < units; ++i) {
        uint32_t unit = bytes[2 * i] | uint32_t{bytes[2 * i + 1]} << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            uint32_t low = bytes[2 * i + 2] | uint32_t{bytes[2 * i + 3]} << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, unit);
    }
    return true;
}

// UTF-8 to UTF-16LE bytes; a byte that starts no valid sequence stands for itself.
void Utf8ToUtf16(const std::string& text, std::string& out) {
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        const kordlls::common::Utf8Step step =
            kordlls::common::DecodeUtf8(bytes + at, bytes + text.size());
        if (step.fault != kordlls::common::Utf8Fault::kNone) {
            unit(bytes[at]);
            ++at;
            continue;
        }
        const uint32_t point = step.point;
        if (point >= 0x10000) {
            unit(0xD800 + ((point - 0x10000) >> 10));
            unit(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            unit(point);
        }
        at += step.length;
    }
}

// The file's text as UTF-8 (version 5) or bytes (REGEDIT4).
std::string Decode(const std::string& bytes) {
    auto at = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t start = 0;
    bool utf16 = false;
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
        utf16 = true;
        start = 2;
    } else if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        start = 3;
    } else if (bytes.size() >= 2 && at(0) != 0 && at(1) == 0) {
        // No byte order mark, but an ASCII first character in UTF-16LE.
        utf16 = true;
    }
    if (!utf16) {
        return bytes.substr(start);
    }
    if ((bytes.size() - start) % 2 != 0) {
        throw ParseError(1, "the file is UTF-16 but has an odd number of bytes");
    }
    std::string text;
    text.reserve((bytes.size() - start) / 2);
    if (!Utf16ToUtf8(reinterpret_cast<const unsigned char*>(bytes.data()) + start,
                     (bytes.size() - start) / 2, text)) {
        int line = 1;
        // The fault's line: count the line ends before the bad unit.
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            uint32_t unit = at(i) | uint32_t{at(i + 1)} << 8;
            if (unit == '\n') {
                ++line;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                break;
            }
        }
        throw ParseError(line, "the file holds an unpaired UTF-16 surrogate");
    }
    return text;
}

std::string Trim(std::string_view text) {
    return std::string(kordlls::common::Trim(text));
}

// A number of 1 to most hexadecimal digits, as hex bytes, dword: and hex(N) write it;
// false for anything else.
bool HexNumber(std::string_view digits, size_t most, uint32_t& number) {
    const kordlls::common::ParsedNumber<uint64_t> parsed =
        kordlls::common::ParseUnsigned(digits, 0, UINT32_MAX, kordlls::common::Radix::kHex);
    number = static_cast<uint32_t>(parsed.value);
    return parsed.ok() && digits.size() <= most;
}

// A quoted text starting at text[at] (the opening quote); at moves past the closing one.
std::string Quoted(const std::string& text, size_t& at, int line) {
    std::string value;
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            ++at;
            return value;
        }
        if (c == '\\') {
            if (at + 1 >= text.size() || (text[at + 1] != '\\' && text[at + 1] != '"')) {
                throw ParseError(line, "a backslash in quotes must be \\\\ or \\\"");
            }
            c = text[++at];
        }
        value += c;
    }
    throw ParseError(line, "a quoted text has no closing quote");
}

std::vector<unsigned char> HexBytes(const std::string& list, int line) {
    std::vector<unsigned char> bytes;
    std::string rest = Trim(list);
    if (!rest.empty() && rest.back() == ',') {
        rest.pop_back();  // a trailing comma is harmless
    }
    if (rest.empty()) {
        return bytes;
    }
    bytes.reserve(rest.size() / 3 + 1);
    for (std::string_view field : kordlls::common::Split(rest, ',')) {
        const std::string item = Trim(field);
        uint32_t byte = 0;
        if (item.empty()) {
            throw ParseError(line, "an empty byte in a hex list");
        }
        if (!HexNumber(item, 2, byte)) {
            throw ParseError(line, "'" + item + "' is not a hexadecimal byte");
        }
        bytes.push_back(static_cast<unsigned char>(byte));
    }
    return bytes;
}

// The registry takes names as zero-ended strings: one holding a zero byte would reach
// the object named by its part before the zero, which the file never named.
void RefuseZeroByte(const std::string& name, const char* what, int line) {
    if (name.find('\0') != std::string::npos) {
        throw ParseError(line, std::string(what) + " holds a zero byte");
    }
}

bool IsTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

Value ParseValue(const std::string& text, bool unicode, int line) {
    Value value;
    value.line = line;
    size_t at = 0;
    if (text[0] == '@') {
        at = 1;
    } else {
        value.name = Quoted(text, at, line);
        if (value.name.empty()) {
            // Windows writes the default value as @ only.
            throw ParseError(line, "the default value is written @, not \"\"");
        }
        RefuseZeroByte(value.name, "a value name", line);
    }
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    if (at >= text.size() || text[at] != '=') {
        throw ParseError(line, "a value needs '=' after its name");
    }
    std::string data = Trim(text.substr(at + 1));
    if (data == "-") {
        value.remove = true;
        return value;
    }
    if (!data.empty() && data[0] == '"') {
        size_t end = 0;
        std::string content = Quoted(data, end, line);
        if (!Trim(data.substr(end)).empty()) {
            throw ParseError(line, "text after the closing quote");
        }
        value.type = REG_SZ;
        value.data.assign(content.begin(), content.end());
        value.data.push_back(0);
        return value;
    }
    if (data.rfind("dword:", 0) == 0) {
        std::string digits = Trim(data.substr(6));
        if (digits.empty() || digits.size() > 8) {
            throw ParseError(line, "dword: takes 1 to 8 hexadecimal digits");
        }
        uint32_t number = 0;
        if (!HexNumber(digits, 8, number)) {
            throw ParseError(line, "'" + digits + "' is not a hexadecimal dword");
        }
        value.type = REG_DWORD;
        for (int i = 0; i < 4; ++i) {
            value.data.push_back(static_cast<unsigned char>(number >> (8 * i)));
        }
        return value;
    }
    if (data.rfind("hex", 0) == 0) {
        size_t colon = data.find(':');
        std::string form = data.substr(0, colon);
        if (colon == std::string::npos) {
            throw ParseError(line, "hex data needs ':' after hex or hex(N)");
        }
        value.type = REG_BINARY;
        if (form != "hex") {
            if (form.size() < 6 || form.size() > 13 || form.compare(0, 4, "hex(") != 0 ||
                form.back() != ')') {
                throw ParseError(line, "'" + form + "' is not hex or hex(N)");
            }
            uint32_t type = 0;
            if (!HexNumber(std::string_view(form).substr(4, form.size() - 5), 8, type)) {
                throw ParseError(line, "'" + form + "': N is a hexadecimal type number");
            }
            value.type = type;
        }
        value.data = HexBytes(data.substr(colon + 1), line);
        if (unicode && IsTextType(value.type)) {
            if (value.data.size() % 2 != 0) {
                throw ParseError(line, "UTF-16 text data has an odd number of bytes");
            }
            std::string converted;
            if (!Utf16ToUtf8(value.data.data(), value.data.size() / 2, converted)) {
                throw ParseError(line, "UTF-16 text data holds an unpaired surrogate");
            }
            value.data.assign(converted.begin(), converted.end());
        }
        return value;
    }
    throw ParseError(line, "a value's data is \"text\", dword:, hex:, hex(N): or -");
}

// Name bytes in quotes, with \\ and \" escaped.
std::string QuotedName(const std::string& name) {
    if (name.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("a name holds a line break, which a .reg file cannot carry");
    }
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

// Columns count characters, as in the UTF-16 file: a name of bytes that are not UTF-8 is
// as wide as after it has been read back.
void WriteHex(std::string& out, const std::string& prefix, const unsigned char* bytes,
              size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string units;
    Utf8ToUtf16(prefix, units);
    size_t column = units.size() / 2;
    std::string line = prefix;
    for (size_t i = 0; i < size; ++i) {
        bool last = i + 1 == size;
        // Room for "xx," and the backslash that would close the line.
        if (i > 0 && column + (last ? 2 : 4) > kLineLimit) {
            out += line + "\\\r\n";
            line = "  ";
            column = 2;
        }
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0xF];
        column += 2;
        if (!last) {
            line += ',';
            ++column;
        }
    }
    out += line + "\r\n";
}

// A REG_SZ that reads back byte for byte from "text": one closing zero, no other zero,
// no line break.
bool PlainText(const std::vector<unsigned char>& data) {
    if (data.empty() || data.back() != 0) {
        return false;
    }
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

Document Parse(const std::string& bytes) {
    std::string text = Decode(bytes);
    Document document;
    bool headerSeen = false;
    bool unicode = true;
    Key* current = nullptr;
    int number = 0;
    size_t at = 0;
    while (at < text.size()) {
        // One logical line: physical lines joined where one ends in a backslash.
        int line = ++number;
        std::string logical;
        while (true) {
            size_t end = text.find('\n', at);
            std::string physical =
                text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            if (!physical.empty() && physical.back() == '\r') {
                physical.pop_back();
            }
            std::string trimmed = Trim(physical);
            bool continues = !trimmed.empty() && trimmed.back() == '\\' && headerSeen &&
                             trimmed[0] != '[' && at < text.size();
            if (continues) {
                trimmed.pop_back();
            }
            logical += logical.empty() ? trimmed : Trim(trimmed);
            if (!continues) {
                break;
            }
            ++number;
        }
        if (!headerSeen) {
            if (logical == kVersion5) {
                unicode = true;
            } else if (logical == kVersion4) {
                unicode = false;
            } else {
                throw ParseError(line, std::string("not a .reg file: the first line must be '") +
                                           kVersion5 + "' or '" + kVersion4 + "'");
            }
            headerSeen = true;
            continue;
        }
        if (logical.empty() || logical[0] == ';') {
            continue;
        }
        if (logical[0] == '[') {
            size_t close = logical.rfind(']');
            if (close == std::string::npos || !Trim(logical.substr(close + 1)).empty()) {
                throw ParseError(line, "a key line is [path], with nothing after the ']'");
            }
            Key key;
            key.line = line;
            key.path = logical.substr(1, close - 1);
            if (!key.path.empty() && key.path[0] == '-') {
                key.remove = true;
                key.path.erase(0, 1);
            }
            if (key.path.empty()) {
                throw ParseError(line, "a key line names no key");
            }
            RefuseZeroByte(key.path, "a key name", line);
            document.keys.push_back(key);
            current = &document.keys.back();
            continue;
        }
        if (logical[0] != '"' && logical[0] != '@') {
            throw ParseError(line, "a line is [key], \"name\"=data, @=data, or a ; comment");
        }
        if (current == nullptr) {
            throw ParseError(line, "a value before the first [key] line");
        }
        if (current->remove) {
            throw ParseError(line, "a value under a key that is being deleted");
        }
        current->values.push_back(ParseValue(logical, unicode, line));
    }
    if (!headerSeen) {
        throw ParseError(1, "the file is empty");
    }
    return document;
}

void WriteBegin(std::string& out) {
    out += kVersion5;
    out += "\r\n\r\n";
}

void WriteKey(std::string& out, const Key& key) {
    if (key.path.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument(
            "a key name holds a line break, which a .reg file cannot carry");
    }
    out += "[" + key.path + "]\r\n";
    for (const Value& value : key.values) {
        std::string line = (value.name.empty() ? std::string("@") : QuotedName(value.name)) + "=";
        if (value.type == REG_SZ && PlainText(value.data)) {
            std::string content;
            for (size_t i = 0; i + 1 < value.data.size(); ++i) {
                char c = static_cast<char>(value.data[i]);
                if (c == '\\' || c == '"') {
                    content += '\\';
                }
                content += c;
            }
            out += line + "\"" + content + "\"\r\n";
        } else if (value.type == REG_DWORD && value.data.size() == 4) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "dword:%02x%02x%02x%02x", value.data[3],
                          value.data[2], value.data[1], value.data[0]);
            out += line + digits + "\r\n";
        } else {
            if (value.type == REG_BINARY) {
                line += "hex:";
            } else {
                char form[24];
                std::snprintf(form, sizeof form, "hex(%x):", static_cast<unsigned>(value.type));
                line += form;
            }
            if (IsTextType(value.type)) {
                std::string utf16;
                Utf8ToUtf16(std::string(value.data.begin(), value.data.end()), utf16);
                WriteHex(out, line, reinterpret_cast<const unsigned char*>(utf16.data()),
                         utf16.size());
            } else {
                WriteHex(out, line, value.data.data(), value.data.size());
            }
        }
    }
    out += "\r\n";
}

std::string Utf16File(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + text.size() * 2);
    Utf8ToUtf16(text, bytes);
    return bytes;
}

}  // namespace korctl::regfile
