// The form the engines' settings files share: one "key = value" per line, one
// "[printer]" section per printer, blanks around keys and values dropped, blank lines
// and lines starting with '#' skipped, lines numbered from 1 for error texts. The reader
// finds faults of that form; what the keys mean, and the words of every error text, are
// each format's own.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zepkit {

enum class SectionFault {
    kZeroByte,           // a zero byte in a line: every C string would end at it
    kUnknownSection,     // a '[' line other than "[printer]"; subject: the line
    kNoEquals,           // a line that is neither a section nor "key = value"
    kKeyOutsideSection,  // a key before the first [printer], where the rules forbid it
    kKeyTwice,           // a key given twice in one section; subject: the key
};

struct SectionLineFault {
    SectionFault fault;
    int line;
    std::string subject;
};

struct SectionRules {
    // Keys before the first [printer] (shared settings, each format says which); else each
    // is kKeyOutsideSection.
    bool keysBeforeFirstSection = false;
    // Keys a section may give more than once; every other key once per section (and once
    // before the first section).
    std::set<std::string> repeatableKeys;
};

// What a format does with the lines. Whatever a call throws ends the reading and passes
// through ReadPrinterSections to its caller.
class PrinterSectionHandler {
public:
    virtual ~PrinterSectionHandler() = default;
    // A "[printer]" line at line; the section before it, if any, has been ended.
    virtual void BeginSection(int line) = 0;
    // The section that began at line ends: at the next '[' line, or at the end of the text.
    virtual void EndSection(int line) = 0;
    // A key line, key and value trimmed; inSection is false before the first [printer].
    virtual void Key(const std::string& key, const std::string& value, int line,
                     bool inSection) = 0;
};

// Reads text to its end, or to its first fault of form, which it returns (after ending
// the open section when the fault is a '[' line).
std::optional<SectionLineFault> ReadPrinterSections(std::string_view text,
                                                    const SectionRules& rules,
                                                    PrinterSectionHandler& handler);

}  // namespace zepkit
