#include "engines/kit/PrinterSections.h"

#include "common/Trim.h"

namespace zepkit {
namespace {

// Blanks, and the carriage return of a file written with CRLF line ends.
constexpr std::string_view kLineBlanks = " \t\r";

}  // namespace

std::optional<SectionLineFault> ReadPrinterSections(std::string_view text,
                                                    const SectionRules& rules,
                                                    PrinterSectionHandler& handler) {
    using kordlls::common::Trim;
    std::set<std::string> given;  // the keys of the section being read
    int sectionLine = 0;          // 0 before the first [printer]
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string_view raw =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        if (raw.find('\0') != std::string_view::npos) {
            return SectionLineFault{SectionFault::kZeroByte, number, ""};
        }
        const std::string_view line = Trim(raw, kLineBlanks);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            if (sectionLine != 0) {
                handler.EndSection(sectionLine);
            }
            if (line != "[printer]") {
                return SectionLineFault{SectionFault::kUnknownSection, number, std::string(line)};
            }
            sectionLine = number;
            given.clear();
            handler.BeginSection(number);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return SectionLineFault{SectionFault::kNoEquals, number, ""};
        }
        if (sectionLine == 0 && !rules.keysBeforeFirstSection) {
            return SectionLineFault{SectionFault::kKeyOutsideSection, number, ""};
        }
        const std::string key(Trim(line.substr(0, equals), kLineBlanks));
        if (rules.repeatableKeys.count(key) == 0 && !given.insert(key).second) {
            return SectionLineFault{SectionFault::kKeyTwice, number, key};
        }
        handler.Key(key, std::string(Trim(line.substr(equals + 1), kLineBlanks)), number,
                    sectionLine != 0);
    }
    if (sectionLine != 0) {
        handler.EndSection(sectionLine);
    }
    return std::nullopt;
}

}  // namespace zepkit
