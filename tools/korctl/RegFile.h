// The Windows registry export format (.reg): reading and writing, without touching the
// registry.
//
// Written as Windows' registry editor writes it: UTF-16LE with a byte order mark, CRLF
// line ends, "Windows Registry Editor Version 5.00", a blank line, then each key as
// "[path]", its values, a blank line. Values: @ for the default value, "name" with \\ and
// \" escaped; REG_SZ as "text", REG_DWORD of 4 bytes as dword:xxxxxxxx, REG_BINARY as
// hex:, every other type (and a REG_SZ or REG_DWORD that has no plain form) as hex(N):.
// Hex lines are cut so that no line, with its closing backslash, passes 80 columns; the
// lines that continue it start with two blanks.
//
// Read: UTF-16LE or UTF-8, each with or without a byte order mark, the version 5 header
// or the older "REGEDIT4" (whose texts and hex(1), hex(2), hex(7) data are bytes as they
// stand, where version 5 has UTF-16LE data). Blank lines and lines starting with ';' are
// skipped; a line ending in a backslash goes on on the next. "[-path]" deletes a key and
// all below it, "name"=- a value.
//
// Text of this registry is bytes, taken as UTF-8 when converted to and from UTF-16; a byte
// that is not part of valid UTF-8 is read as the character of that number (Latin-1), so
// names and data that are not UTF-8 are written, but come back as UTF-8. A REG_SZ whose
// bytes hold a line break, a zero before the end, or no closing zero is written as hex(1)
// so that its bytes survive; names with a line break cannot be written at all.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <kordlls/kordlls.h>

namespace korctl::regfile {

struct Value {
    std::string name;  // "" for the default value
    bool remove = false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
    int line = 0;
};

struct Key {
    std::string path;  // as written, root first: "HKEY_LOCAL_MACHINE\\SOFTWARE\\A"
    bool remove = false;
    std::vector<Value> values;
    int line = 0;
};

struct Document {
    std::vector<Key> keys;
};

// A fault of the file, with the line (from 1) where it is.
struct ParseError : std::runtime_error {
    ParseError(int where, const std::string& what) : std::runtime_error(what), line(where) {}
    int line;
};

// The whole file, or ParseError for the first fault.
Document Parse(const std::string& bytes);

// Appends one key and its values (no removals) to a file being written; Begin gives the
// header. std::invalid_argument for a name no .reg file can carry.
void WriteBegin(std::string& out);
void WriteKey(std::string& out, const Key& key);
// The text written so far as UTF-16LE with a byte order mark: the bytes of the file.
std::string Utf16File(const std::string& text);

}  // namespace korctl::regfile
