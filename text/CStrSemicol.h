// CStrSemicol: a tokenizer fixed on ";", for lists such as a;b;c.
//
// A copy made with the copy constructor starts reading at the first field, whatever the
// source's position; assignment takes the source's position too, so the copy continues
// where the source stands.
#pragma once

#include "win32/export.h"
#include "text/CStrDelim.h"

class KORDLLS_API CStrSemicol : public CStrDelim {
public:
    CStrSemicol() : CStrDelim(';') {}
    // A null text gives the empty text.
    CStrSemicol(const char* text) : CStrDelim(';', text) {}
    CStrSemicol(const CString& text) : CStrDelim(';', text) {}
    CStrSemicol(const CStrSemicol& other) : CStrDelim(';', other) {}
    CStrSemicol& operator=(const CStrSemicol& other) = default;
    // Replaces the text only: the position stays.
    CStrSemicol& operator=(const char* text) {
        CStrDelim::operator=(text);
        return *this;
    }
};
