// Any INI file read as type features: the list holds no pair that would come apart at a
// ';', counts what it holds, and a section written back with flushToDisk reads again as
// the same keys with the values as the profile functions read any value; a removed
// section is gone.
//
// Input: the section's name up to the first line feed (an empty line: the file's section
// names instead), then the file's bytes.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "features/CTypeFeatures.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"

namespace {

std::string file;

std::vector<std::string> entriesOf(const CTypeFeatures& features) {
    CStrSemiKeys list(features);
    std::vector<std::string> entries;
    while (list.more()) {
        entries.emplace_back(static_cast<const char*>(list.next()));
    }
    // The list ends with a ';', which leaves one empty field behind the last entry.
    if (!entries.empty() && entries.back().empty()) {
        entries.pop_back();
    }
    return entries;
}

void checkList(const CTypeFeatures& features) {
    const std::vector<std::string> entries = entriesOf(features);
    check(entries.size() == features.howMany());
    for (const std::string& entry : entries) {
        check(!entry.empty() && entry.find(';') == std::string::npos);
    }
}

std::string keyOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// What a value reads as once written: blanks around it trimmed, matching outer quotes
// dropped, as the profile functions read every value.
std::string asRead(const std::string& value) {
    const size_t begin = value.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    std::string text = value.substr(begin, value.find_last_not_of(" \t") - begin + 1);
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    file = MakeFuzzFolder("type-features-fuzz") + "/types.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    if (lineEnd == std::string::npos) {
        return 0;
    }
    const std::string section = input.substr(0, lineEnd);
    if (section.find('\0') != std::string::npos) {
        return 0;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << input.substr(lineEnd + 1);

    if (section.empty()) {
        checkList(CTypeFeatures(file.c_str(), nullptr));
        return 0;
    }
    CTypeFeatures read(file.c_str(), section.c_str());
    checkList(read);
    const std::vector<std::string> before = entriesOf(read);
    check(read.flushToDisk() == 1);
    check(!read.more());

    const CTypeFeatures reread(file.c_str(), section.c_str());
    checkList(reread);
    // Keys the file held more than once come back once: the flush wrote each in turn. A
    // pair the profile functions cannot write on one line (a lone carriage return in it)
    // is refused by them and goes to the debug trace.
    for (const std::string& entry : before) {
        const std::string key = keyOf(entry);
        if (entry.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        check(std::string(static_cast<const char*>(reread.value(key.c_str()))) ==
              asRead(static_cast<const char*>(read.value(key.c_str()))));
    }
    for (const std::string& entry : entriesOf(reread)) {
        check(!std::string(static_cast<const char*>(read.value(keyOf(entry).c_str()))).empty() ||
              entry.find('=') + 1 == entry.size());
    }

    CTypeFeatures removed(reread);
    removed.remove(CString());
    check(CTypeFeatures(file.c_str(), section.c_str()).howMany() == 0);
    return 0;
}
