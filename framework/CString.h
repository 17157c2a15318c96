// CString: the framework's text, a zero-terminated sequence of bytes with value semantics.
//
// Lengths and positions count bytes, positions from 0. Construction from a null pointer
// gives the empty text; the conversion to const char* never gives null. Copies are
// independent. Out-of-range positions are clamped rather than trusted: Mid at or past the
// end gives the empty text, Left and Right of more than the length give the whole text,
// negative counts give the empty text, GetAt and SetAt outside the text read 0 and write
// nothing.
//
// GetBuffer(n) hands out n + 1 writable bytes (n bytes and room for the ending zero);
// after writing, ReleaseBuffer(-1) recounts the length up to the first zero byte and
// ReleaseBuffer(k) sets it to k (at most the buffer's length).
//
// Format and FormatV take printf formats with the widths of Windows ('l' is 32 bits).
// FormatMessage fills the inserts of a message text:
//   %1!fmt! to %99!fmt!  that argument with the printf conversion fmt ("%1!li!", "%2!lx!");
//                        a plain %1 is %1!s!
//   %0       ends the text, with no line break
//   %n       a hard line break, the two bytes CR LF as Windows writes it
//   %r %t    a carriage return, a tab
//   %% %. %! and '%' with a blank: the character itself
// An insert whose conversion cannot be read stands in the result as written. A text
// ending in a lone '%' is an error, as FormatMessageA answers it: the result is empty and
// the last error 87.
// An identifier that no module in the chain of extension modules holds gives the empty
// text. Inserts are read in order 1, 2, ... up to the highest one the text names; one
// that the text does not name is read as a pointer-sized value.
#pragma once

#include <cstdarg>
#include <string>

#include "win32/export.h"
#include "win32/types.h"

class KORDLLS_API CString {
public:
    CString() = default;
    CString(const CString& other) = default;
    CString(CString&& other) noexcept = default;
    CString(const char* text);
    CString(const unsigned char* text);
    CString(const char* text, int length);
    CString(char c, int repeat = 1);
    ~CString() = default;

    CString& operator=(const CString& other) = default;
    CString& operator=(CString&& other) noexcept = default;
    CString& operator=(const char* text);
    CString& operator=(const unsigned char* text);
    CString& operator=(char c);

    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }

    char GetAt(int index) const;
    char operator[](int index) const { return GetAt(index); }
    void SetAt(int index, char c);
    operator const char*() const { return text_.c_str(); }

    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char c);

    // Byte-wise comparison: <0, 0 or >0; CompareNoCase folds a to z only.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;

    // -1 when absent.
    int Find(char c) const { return Find(c, 0); }
    int Find(char c, int start) const;
    int Find(const char* text) const { return Find(text, 0); }
    int Find(const char* text, int start) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* characters) const;

    // Change the letters a to z (A to Z) only; the length stays.
    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void TrimLeft();
    void TrimRight();
    void TrimLeft(char c);
    void TrimRight(char c);
    int Replace(char from, char to);
    int Replace(const char* from, const char* to);
    int Remove(char c);
    int Insert(int index, char c);
    int Insert(int index, const char* text);
    int Delete(int index, int count = 1);

    char* GetBuffer(int minLength);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    void Format(const char* format, ...);
    void FormatV(const char* format, va_list arguments);
    void FormatMessage(const char* format, ...);
    void FormatMessage(UINT id, ...);
    void FormatMessageV(const char* format, va_list arguments);
    // FALSE, and the text emptied, when no module in the chain holds id.
    BOOL LoadString(UINT id);

private:
    std::string text_;
};

KORDLLS_API CString operator+(const CString& a, const CString& b);
KORDLLS_API CString operator+(const CString& a, const char* b);
KORDLLS_API CString operator+(const char* a, const CString& b);
KORDLLS_API CString operator+(const CString& a, char b);
KORDLLS_API CString operator+(char a, const CString& b);

inline bool operator==(const CString& a, const CString& b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const CString& a, const char* b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const char* a, const CString& b) {
    return b.Compare(a) == 0;
}
inline bool operator!=(const CString& a, const CString& b) {
    return a.Compare(b) != 0;
}
inline bool operator!=(const CString& a, const char* b) {
    return a.Compare(b) != 0;
}
inline bool operator!=(const char* a, const CString& b) {
    return b.Compare(a) != 0;
}
inline bool operator<(const CString& a, const CString& b) {
    return a.Compare(b) < 0;
}
inline bool operator<(const CString& a, const char* b) {
    return a.Compare(b) < 0;
}
inline bool operator<(const char* a, const CString& b) {
    return b.Compare(a) > 0;
}
inline bool operator>(const CString& a, const CString& b) {
    return a.Compare(b) > 0;
}
inline bool operator>(const CString& a, const char* b) {
    return a.Compare(b) > 0;
}
inline bool operator>(const char* a, const CString& b) {
    return b.Compare(a) < 0;
}
inline bool operator<=(const CString& a, const CString& b) {
    return a.Compare(b) <= 0;
}
inline bool operator<=(const CString& a, const char* b) {
    return a.Compare(b) <= 0;
}
inline bool operator<=(const char* a, const CString& b) {
    return b.Compare(a) >= 0;
}
inline bool operator>=(const CString& a, const CString& b) {
    return a.Compare(b) >= 0;
}
inline bool operator>=(const CString& a, const char* b) {
    return a.Compare(b) >= 0;
}
inline bool operator>=(const char* a, const CString& b) {
    return b.Compare(a) <= 0;
}
