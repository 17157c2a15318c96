// One profile file as read: its bytes, and where its lines, sections and keys lie in them.
// Parsing never fails: every byte string is some profile, and the text is kept whole so
// that a change can rewrite the lines it touches and leave every other byte as it was.
//
// The syntax, as Windows reads it:
// - lines end with LF or CR LF;
// - a line whose first character after blanks and tabs is '[' opens a section, named by
//   the text up to the first ']' (or the end of the line), blanks and tabs trimmed;
// - a line whose first such character is ';' is a comment;
// - any other line holding '=' is a key: the name before the first '=' and the value
//   after it, each trimmed; a value of two or more characters that starts and ends with
//   the same quote (" or ') loses both quotes; other lines are neither keys nor sections;
// - lines before the first section line are keys of the section "";
// - a UTF-8 byte order mark at the start is not part of the first line.
// Names match without regard to case (ASCII letters). Of duplicate sections only the first
// is searched, of duplicate keys in a section only the first is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kordlls::profile {

// The UTF-8 byte order mark, which is no part of the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Equal without regard to the case of ASCII letters, as section and key names compare.
bool SameName(std::string_view a, std::string_view b);

class ProfileFile {
public:
    static constexpr size_t kNoLine = static_cast<size_t>(-1);

    struct Line {
        size_t begin;       // first byte
        size_t contentEnd;  // the line end's first byte (the end of the file on a last line
                            // without one)
        size_t end;         // first byte of the next line
    };
    struct Entry {
        std::string_view key;
        std::string_view value;  // trimmed and unquoted
        size_t line;
        size_t valueBegin;  // where the value's text starts in the line (after '=' and blanks)
    };
    struct Section {
        std::string_view name;
        size_t header;     // the section line, kNoLine for the keys before the first one
        size_t firstLine;  // the lines after the header, up to the next header
        size_t endLine;
        size_t firstEntry;  // its keys, in file order
        size_t endEntry;
    };

    explicit ProfileFile(std::string text);
    ProfileFile(const ProfileFile&) = delete;
    ProfileFile& operator=(const ProfileFile&) = delete;

    const std::string& text() const { return text_; }
    // Where the first line starts: after a byte order mark, if there is one.
    size_t bodyBegin() const { return bodyBegin_; }
    // The line end new lines take: the file's first one, CR LF when it has none.
    std::string_view lineEnd() const { return lineEnd_; }
    const std::vector<Line>& lines() const { return lines_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The keys before the first section line come first (with no header), then every
    // section line's section in file order.
    const std::vector<Section>& sections() const { return sections_; }

    // The section that reads of name search: the first of that name. The keys before the
    // first section line answer to "" only when there are any; otherwise a "[]" section does.
    const Section* FindSection(std::string_view name) const;
    // The first key of that name in section.
    const Entry* FindEntry(const Section& section, std::string_view key) const;

private:
    struct CaseHash {
        size_t operator()(std::string_view text) const;
    };
    struct CaseEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };
    struct KeyHash {
        size_t operator()(const std::pair<size_t, std::string_view>& key) const;
    };
    struct KeyEqual {
        bool operator()(const std::pair<size_t, std::string_view>& a,
                        const std::pair<size_t, std::string_view>& b) const;
    };

    void parse();

    const std::string text_;
    size_t bodyBegin_ = 0;
    std::string_view lineEnd_ = "\r\n";
    std::vector<Line> lines_;
    std::vector<Entry> entries_;
    std::vector<Section> sections_;
    std::unordered_map<std::string_view, size_t, CaseHash, CaseEqual> sectionIndex_;
    std::unordered_map<std::pair<size_t, std::string_view>, size_t, KeyHash, KeyEqual> keyIndex_;
};

}  // namespace kordlls::profile
