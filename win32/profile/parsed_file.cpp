#include "win32/profile/parsed_file.h"

#include <cstring>

#include "common/Trim.h"

namespace kordlls::profile {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

unsigned char folded(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

size_t ProfileFile::CaseHash::operator()(std::string_view text) const {
    // FNV-1a over the folded bytes: names are short, and equal names must hash alike
    // whatever their case.
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash = (hash ^ folded(c)) * 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool ProfileFile::CaseEqual::operator()(std::string_view a, std::string_view b) const {
    return SameName(a, b);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) {
            return false;
        }
    }
    return true;
}

size_t ProfileFile::KeyHash::operator()(const std::pair<size_t, std::string_view>& key) const {
    return CaseHash()(key.second) ^ (key.first * 0x9E3779B97F4A7C15ull);
}

bool ProfileFile::KeyEqual::operator()(const std::pair<size_t, std::string_view>& a,
                                       const std::pair<size_t, std::string_view>& b) const {
    return a.first == b.first && CaseEqual()(a.second, b.second);
}

ProfileFile::ProfileFile(std::string text) : text_(std::move(text)) {
    parse();
}

void ProfileFile::parse() {
    const std::string_view all(text_);
    if (all.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bodyBegin_ = kByteOrderMark.size();
    }
    bool lineEndSeen = false;
    sections_.push_back(Section{std::string_view(), kNoLine, 0, 0, 0, 0});
    for (size_t begin = bodyBegin_; begin < all.size();) {
        const void* newline = std::memchr(all.data() + begin, '\n', all.size() - begin);
        size_t end = newline == nullptr
                         ? all.size()
                         : static_cast<size_t>(static_cast<const char*>(newline) - all.data()) + 1;
        size_t contentEnd = newline == nullptr ? end : end - 1;
        if (newline != nullptr && contentEnd > begin && all[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        if (!lineEndSeen && newline != nullptr) {
            lineEnd_ = all.substr(contentEnd, end - contentEnd);
            lineEndSeen = true;
        }
        const size_t index = lines_.size();
        lines_.push_back(Line{begin, contentEnd, end});

        const std::string_view content = all.substr(begin, contentEnd - begin);
        size_t first = 0;
        while (first < content.size() && isBlank(content[first])) {
            ++first;
        }
        if (first < content.size() && content[first] == '[') {
            const std::string_view rest = content.substr(first + 1);
            const std::string_view name = common::Trim(rest.substr(0, rest.find(']')));
            sections_.back().endLine = index;
            sections_.back().endEntry = entries_.size();
            sections_.push_back(
                Section{name, index, index + 1, index + 1, entries_.size(), entries_.size()});
        } else if (first < content.size() && content[first] != ';') {
            const size_t equals = content.find('=', first);
            if (equals != std::string_view::npos) {
                size_t valueBegin = equals + 1;
                while (valueBegin < content.size() && isBlank(content[valueBegin])) {
                    ++valueBegin;
                }
                entries_.push_back(Entry{common::Trim(content.substr(first, equals - first)),
                                         unquoted(common::Trim(content.substr(valueBegin))), index,
                                         valueBegin});
            }
        }
        begin = end;
    }
    sections_.back().endLine = lines_.size();
    sections_.back().endEntry = entries_.size();

    for (size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        // The keys before the first section line stand for "" only when there are any.
        if (section.header != kNoLine || section.endEntry > section.firstEntry) {
            sectionIndex_.emplace(section.name, s);
        }
        for (size_t e = section.firstEntry; e < section.endEntry; ++e) {
            keyIndex_.emplace(std::make_pair(s, entries_[e].key), e);
        }
    }
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
    const auto found = sectionIndex_.find(name);
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

const ProfileFile::Entry* ProfileFile::FindEntry(const Section& section,
                                                 std::string_view key) const {
    const size_t s = static_cast<size_t>(&section - sections_.data());
    const auto found = keyIndex_.find(std::make_pair(s, key));
    return found == keyIndex_.end() ? nullptr : &entries_[found->second];
}

}  // namespace kordlls::profile
