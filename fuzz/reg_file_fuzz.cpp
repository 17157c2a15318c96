// Any bytes as a .reg file: the reader never crashes or reads out of bounds; a file it
// accepts, written again and read again, gives the same file once more (the writer's
// output is a fixed point of reading and writing), and every fault names a line of the
// file.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/korctl/RegFile.h"

namespace {

using namespace korctl::regfile;

// The keys and values that add something, written; false when a name cannot be written.
bool Write(const Document& document, std::string& bytes) {
    std::string text;
    WriteBegin(text);
    try {
        for (const Key& key : document.keys) {
            if (key.remove) {
                continue;
            }
            Key added = key;
            added.values.clear();
            for (const Value& value : key.values) {
                if (!value.remove) {
                    added.values.push_back(value);
                }
            }
            WriteKey(text, added);
        }
    } catch (const std::invalid_argument&) {
        return false;
    }
    bytes = Utf16File(text);
    return true;
}

size_t Lines(const uint8_t* data, size_t size) {
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i) {
        lines += data[i] == '\n' ? 1 : 0;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    Document document;
    try {
        document = Parse(file);
    } catch (const ParseError& error) {
        check(error.line >= 1 && static_cast<size_t>(error.line) <= Lines(data, size));
        return 0;
    }
    std::string first;
    if (!Write(document, first)) {
        return 0;
    }
    std::string second;
    check(Write(Parse(first), second));
    check(second == first);
    return 0;
}
