#include "framework/CString.h"

#include <algorithm>
#include <cstring>

#include "framework/extmodule.h"
#include "framework/message.h"
#include "win32/core/printf_engine.h"
#include "win32/errors.h"

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// A text made by fill from a copy of arguments, so that the caller's list stays its own.
template <typename Fill>
std::string filled(va_list arguments, Fill fill) {
    kordlls::printf::ArgumentList list;
    va_copy(list.list, arguments);
    std::string text;
    fill(text, list);
    va_end(list.list);
    return text;
}

}  // namespace

CString::CString(const char* text) : text_(orEmpty(text)) {}

CString::CString(const unsigned char* text) : CString(reinterpret_cast<const char*>(text)) {}

CString::CString(const char* text, int length) {
    if (text != nullptr && length > 0) {
        text_.assign(text, strnlen(text, static_cast<size_t>(length)));
    }
}

CString::CString(char c, int repeat) {
    if (c != '\0' && repeat > 0) {
        text_.assign(static_cast<size_t>(repeat), c);
    }
}

CString& CString::operator=(const char* text) {
    text_ = orEmpty(text);
    return *this;
}

CString& CString::operator=(const unsigned char* text) {
    return *this = reinterpret_cast<const char*>(text);
}

CString& CString::operator=(char c) {
    text_.assign(c != '\0' ? 1 : 0, c);
    return *this;
}

char CString::GetAt(int index) const {
    return index >= 0 && index < GetLength() ? text_[static_cast<size_t>(index)] : '\0';
}

void CString::SetAt(int index, char c) {
    if (index >= 0 && index < GetLength()) {
        text_[static_cast<size_t>(index)] = c;
    }
}

CString& CString::operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
}

CString& CString::operator+=(const char* text) {
    text_ += orEmpty(text);
    return *this;
}

CString& CString::operator+=(char c) {
    if (c != '\0') {
        text_ += c;
    }
    return *this;
}

int CString::Compare(const char* text) const {
    return std::strcmp(text_.c_str(), orEmpty(text));
}

int CString::CompareNoCase(const char* text) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(text_.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(orEmpty(text));
    for (;; ++a, ++b) {
        int ca = static_cast<unsigned char>(lower(static_cast<char>(*a)));
        int cb = static_cast<unsigned char>(lower(static_cast<char>(*b)));
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    first = std::max(first, 0);
    if (first >= GetLength() || count <= 0) {
        return CString();
    }
    CString part;
    part.text_ = text_.substr(static_cast<size_t>(first), static_cast<size_t>(count));
    return part;
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

int CString::Find(char c, int start) const {
    if (start < 0 || start >= GetLength() || c == '\0') {
        return -1;
    }
    size_t at = text_.find(c, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* text, int start) const {
    if (start < 0 || start > GetLength()) {
        return -1;
    }
    size_t at = text_.find(orEmpty(text), static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char c) const {
    if (c == '\0') {
        return -1;
    }
    size_t at = text_.rfind(c);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(const char* characters) const {
    if (characters == nullptr || *characters == '\0') {
        return -1;
    }
    size_t at = text_.find_first_of(characters);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::MakeUpper() {
    std::transform(text_.begin(), text_.end(), text_.begin(), upper);
}

void CString::MakeLower() {
    std::transform(text_.begin(), text_.end(), text_.begin(), lower);
}

void CString::MakeReverse() {
    std::reverse(text_.begin(), text_.end());
}

void CString::TrimLeft() {
    text_.erase(text_.begin(), std::find_if_not(text_.begin(), text_.end(), isBlank));
}

void CString::TrimRight() {
    text_.erase(std::find_if_not(text_.rbegin(), text_.rend(), isBlank).base(), text_.end());
}

void CString::TrimLeft(char c) {
    text_.erase(0, text_.find_first_not_of(c));
}

void CString::TrimRight(char c) {
    size_t last = text_.find_last_not_of(c);
    text_.erase(last == std::string::npos ? 0 : last + 1);
}

int CString::Replace(char from, char to) {
    if (from == '\0' || to == '\0') {
        return 0;
    }
    int count = 0;
    for (char& c : text_) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

int CString::Replace(const char* from, const char* to) {
    if (from == nullptr || *from == '\0') {
        return 0;
    }
    const size_t fromLength = std::strlen(from);
    const std::string replacement = orEmpty(to);
    std::string result;
    int count = 0;
    size_t at = 0;
    for (size_t found; (found = text_.find(from, at)) != std::string::npos;
         at = found + fromLength) {
        result.append(text_, at, found - at);
        result += replacement;
        ++count;
    }
    if (count > 0) {
        result.append(text_, at, std::string::npos);
        text_ = std::move(result);
    }
    return count;
}

int CString::Remove(char c) {
    size_t before = text_.size();
    text_.erase(std::remove(text_.begin(), text_.end(), c), text_.end());
    return static_cast<int>(before - text_.size());
}

int CString::Insert(int index, char c) {
    char text[2] = {c, '\0'};
    return Insert(index, text);
}

int CString::Insert(int index, const char* text) {
    index = std::clamp(index, 0, GetLength());
    text_.insert(static_cast<size_t>(index), orEmpty(text));
    return GetLength();
}

int CString::Delete(int index, int count) {
    if (index >= 0 && index < GetLength() && count > 0) {
        text_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    }
    return GetLength();
}

char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        text_.resize(static_cast<size_t>(minLength));
    }
    return &text_[0];
}

char* CString::GetBufferSetLength(int length) {
    text_.resize(static_cast<size_t>(std::max(length, 0)));
    return &text_[0];
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        newLength = static_cast<int>(strnlen(text_.c_str(), text_.size()));
    }
    text_.resize(std::min(static_cast<size_t>(newLength), text_.size()));
}

void CString::Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatV(format, arguments);
    va_end(arguments);
}

void CString::FormatV(const char* format, va_list arguments) {
    text_ = filled(arguments, [format](std::string& text, kordlls::printf::ArgumentList& list) {
        kordlls::printf::AppendFormatted(text, format, list);
    });
}

void CString::FormatMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatMessageV(format, arguments);
    va_end(arguments);
}

void CString::FormatMessage(UINT id, ...) {
    CString format;
    format.LoadString(id);
    va_list arguments;
    va_start(arguments, id);
    FormatMessageV(format, arguments);
    va_end(arguments);
}

void CString::FormatMessageV(const char* format, va_list arguments) {
    bool accepted = true;
    text_ = filled(arguments,
                   [format, &accepted](std::string& text, kordlls::printf::ArgumentList& list) {
                       accepted = kordlls::message::AppendMessage(text, orEmpty(format), list);
                   });
    if (!accepted) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
}

BOOL CString::LoadString(UINT id) {
    char small[256];
    int length = AfxLoadString(id, small, sizeof small);
    if (length < static_cast<int>(sizeof small) - 1) {
        text_.assign(small, static_cast<size_t>(length));
        return length > 0;
    }
    // The text may have been cut: ask again with more room until it fits.
    std::string large(sizeof small, '\0');
    do {
        large.resize(large.size() * 2);
        length = AfxLoadString(id, &large[0], static_cast<UINT>(large.size()));
    } while (length >= static_cast<int>(large.size()) - 1);
    large.resize(static_cast<size_t>(length));
    text_ = std::move(large);
    return length > 0;
}

CString operator+(const CString& a, const CString& b) {
    CString sum(a);
    sum += b;
    return sum;
}

CString operator+(const CString& a, const char* b) {
    CString sum(a);
    sum += b;
    return sum;
}

CString operator+(const char* a, const CString& b) {
    CString sum(a);
    sum += b;
    return sum;
}

CString operator+(const CString& a, char b) {
    CString sum(a);
    sum += b;
    return sum;
}

CString operator+(char a, const CString& b) {
    CString sum(a);
    sum += b;
    return sum;
}
