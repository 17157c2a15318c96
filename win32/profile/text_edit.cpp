#include "win32/profile/text_edit.h"

#include <utility>
#include <vector>

namespace kordlls::profile {
namespace {

using Line = ProfileFile::Line;

// A file without a byte order mark whose new first line starts with the mark's bytes
// would lose them when read (and a key its name): a mark in front keeps them.
std::string keepingFirstLine(const ProfileFile& file, std::string out) {
    const auto startsWithMark = [](std::string_view text) {
        return text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
    };
    if (file.bodyBegin() == 0 && startsWithMark(out)) {
        out.insert(0, kByteOrderMark);
    }
    return out;
}

// The text with the given lines left out (indexes in ascending order).
std::string withoutLines(const ProfileFile& file, const std::vector<size_t>& lines) {
    const std::string& text = file.text();
    std::string out;
    out.reserve(text.size());
    size_t kept = 0;
    for (size_t index : lines) {
        const Line& line = file.lines()[index];
        out.append(text, kept, line.begin - kept);
        kept = line.end;
    }
    out.append(text, kept, std::string::npos);
    return keepingFirstLine(file, std::move(out));
}

// The text with one new line inserted at offset; the line before it gets a line end when
// it has none (a last line).
std::string withLineAt(const ProfileFile& file, size_t offset, std::string_view line) {
    const std::string& text = file.text();
    const std::string_view eol = file.lineEnd();
    std::string out;
    out.reserve(text.size() + line.size() + 2 * eol.size());
    out.append(text, 0, offset);
    if (offset > file.bodyBegin() && text[offset - 1] != '\n') {
        out.append(eol);
    }
    out.append(line);
    out.append(eol);
    out.append(text, offset, std::string::npos);
    return keepingFirstLine(file, std::move(out));
}

std::string entryLine(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append("=").append(value);
    return line;
}

}  // namespace

std::optional<std::string> WithValue(const ProfileFile& file, std::string_view section,
                                     std::string_view key, std::string_view value) {
    const std::string& text = file.text();
    const ProfileFile::Section* found = file.FindSection(section);
    // With no key before the first section line and no "[]", the keys of "" start there.
    if (found == nullptr && section.empty()) {
        found = &file.sections().front();
    }
    if (found == nullptr) {
        std::string header;
        header.append("[").append(section).append("]").append(file.lineEnd());
        return withLineAt(file, text.size(), header + entryLine(key, value));
    }
    if (const ProfileFile::Entry* entry = file.FindEntry(*found, key)) {
        const Line& line = file.lines()[entry->line];
        const size_t from = line.begin + entry->valueBegin;
        if (std::string_view(text).substr(from, line.contentEnd - from) == value) {
            return std::nullopt;
        }
        std::string out;
        out.reserve(text.size() + value.size());
        out.append(text, 0, from).append(value).append(text, line.contentEnd, std::string::npos);
        return out;
    }
    size_t offset;
    if (found->endEntry > found->firstEntry) {
        offset = file.lines()[file.entries()[found->endEntry - 1].line].end;
    } else if (found->header != ProfileFile::kNoLine) {
        offset = file.lines()[found->header].end;
    } else {
        offset =
            found->endLine < file.lines().size() ? file.lines()[found->endLine].begin : text.size();
    }
    return withLineAt(file, offset, entryLine(key, value));
}

std::optional<std::string> WithoutKey(const ProfileFile& file, std::string_view section,
                                      std::string_view key) {
    const ProfileFile::Section* found = file.FindSection(section);
    if (found == nullptr) {
        return std::nullopt;
    }
    std::vector<size_t> lines;
    for (size_t e = found->firstEntry; e < found->endEntry; ++e) {
        if (SameName(file.entries()[e].key, key)) {
            lines.push_back(file.entries()[e].line);
        }
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return withoutLines(file, lines);
}

std::optional<std::string> WithoutSection(const ProfileFile& file, std::string_view section) {
    std::vector<size_t> lines;
    for (const ProfileFile::Section& each : file.sections()) {
        if (!SameName(each.name, section)) {
            continue;
        }
        if (each.header == ProfileFile::kNoLine) {
            for (size_t e = each.firstEntry; e < each.endEntry; ++e) {
                lines.push_back(file.entries()[e].line);
            }
        } else {
            for (size_t line = each.header; line < each.endLine; ++line) {
                lines.push_back(line);
            }
        }
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return withoutLines(file, lines);
}

}  // namespace kordlls::profile
