#include "text/CStrSemiKeys.h"

#include <cstring>

#include "log/CLogIt.h"

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether text begins with key and "=", letters a to z matching their capitals.
bool beginsWithKey(const char* text, const char* key, int keyLength) {
    for (int i = 0; i < keyLength; ++i) {
        if (upper(text[i]) != upper(key[i])) {
            return false;
        }
    }
    return text[keyLength] == '=';
}

}  // namespace

int CStrSemiKeys::findPair(const char* key, int keyLength) const {
    const char* text = *this;
    const int length = GetLength();
    // Pairs begin at 0 and behind each ";"; one that has no room for key and "=" cannot
    // match, so no comparison reads past the end.
    for (int at = 0; at + keyLength < length;) {
        if (beginsWithKey(text + at, key, keyLength)) {
            return at;
        }
        const char* semicolon =
            static_cast<const char*>(std::memchr(text + at, ';', static_cast<size_t>(length - at)));
        if (semicolon == nullptr) {
            break;
        }
        at = static_cast<int>(semicolon - text) + 1;
    }
    return -1;
}

CString CStrSemiKeys::value(const char* key) const {
    if (key == nullptr) {
        key = "";
    }
    const int keyLength = static_cast<int>(std::strlen(key));
    const int pair = findPair(key, keyLength);
    if (pair < 0) {
        return CString();
    }
    const int first = pair + keyLength + 1;
    const int end = Find(';', first);
    return Mid(first, (end < 0 ? GetLength() : end) - first);
}

void CStrSemiKeys::setValue(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        return;
    }
    if (std::strpbrk(key, ";=") != nullptr) {
        CLogIt{CString("CStrSemiKeys::setValue() refused the key \"") + key +
               "\": a key cannot hold ';' or '='"};
        return;
    }
    if (std::strchr(value, ';') != nullptr) {
        CLogIt{CString("CStrSemiKeys::setValue() refused the value of key \"") + key +
               "\": a value cannot hold ';'"};
        return;
    }
    const int keyLength = static_cast<int>(std::strlen(key));
    const int valueLength = static_cast<int>(std::strlen(value));
    const int length = GetLength();
    const int pair = findPair(key, keyLength);

    // The new text is head, key=value; and tail; head keeps no ";" of its own at its end
    // when the pair follows an empty field, and gains one when it lacks it.
    int headLength = length;
    int tailStart = length;
    if (pair >= 0) {
        headLength = pair > 0 ? pair - 1 : 0;
        const int close = Find(';', pair + keyLength + 1);
        tailStart = close < 0 ? length : close + 1;
    }
    const char* text = *this;
    const bool needsSemicolon = headLength > 0 && text[headLength - 1] != ';';
    const int tailLength = length - tailStart;
    const int newLength =
        headLength + (needsSemicolon ? 1 : 0) + keyLength + 1 + valueLength + 1 + tailLength;

    CString joined;
    char* out = joined.GetBuffer(newLength);
    std::memcpy(out, text, static_cast<size_t>(headLength));
    out += headLength;
    if (needsSemicolon) {
        *out++ = ';';
    }
    std::memcpy(out, key, static_cast<size_t>(keyLength));
    out += keyLength;
    *out++ = '=';
    std::memcpy(out, value, static_cast<size_t>(valueLength));
    out += valueLength;
    *out++ = ';';
    std::memcpy(out, text + tailStart, static_cast<size_t>(tailLength));
    joined.ReleaseBuffer(newLength);

    CString::operator=(std::move(joined));
    reset();
}
