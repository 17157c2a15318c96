// CLFStr: the module's string, a CString that can strip a run of one character from its
// ends and split itself at a separator. Positions and lengths count bytes. No virtual
// operations: the base of the tokenizer and the key lists, which add state but no
// behaviour that a CString pointer could miss.
#pragma once

#include "framework/CString.h"
#include "win32/export.h"

class KORDLLS_API CLFStr : public CString {
public:
    CLFStr() = default;
    // A null pointer gives the empty text.
    CLFStr(const char* text) : CString(text) {}
    CLFStr(const CString& text) : CString(text) {}
    CLFStr(const CLFStr& other) = default;
    CLFStr& operator=(const CLFStr& other) = default;

    // Removes the whole run of c at the ends where selects: 'L'/'l' the start, 'T'/'t'
    // the end, 'B'/'b' both; any other where, or c the zero byte, removes nothing.
    // Bytes are compared exactly (stripping 'a' leaves 'A').
    void strip(char c, char where);

    // The text, never null; valid until the text next changes; owned by this object.
    const char* ptr() const { return *this; }

    // Splits the text at the leftmost occurrence of separator (case-sensitive): before
    // gets what precedes it, after what follows it. Both are empty when the separator is
    // empty or absent. This text is unchanged, and may itself be passed as before or after.
    // Returns before.
    CString& parse(CString& before, CString separator, CString& after) const;
};
