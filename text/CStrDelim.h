// CStrDelim: a CLFStr read as a sequence of fields separated by one delimiter byte.
//
// The read position is the byte index at which the next field begins, or -1 once no
// field is left. A new tokenizer is at 0, so even an empty text gives one (empty) field.
// A delimiter at the very end of the text gives no final empty field: "a;b;" reads a, b.
// The usual loop is reset(), then next() while more() gives 1. With the zero byte as
// delimiter next() gives empty fields without moving, so more() stays 1.
//
// The position moves only through next, reset and assignment from another tokenizer;
// replacing the text with operator=(const char*) keeps it (a position beyond the end of
// the new text reads as one empty field). One thread uses an object at a time.
#pragma once

#include "text/CLFStr.h"
#include "win32/export.h"
#include "win32/types.h"

class KORDLLS_API CStrDelim : public CLFStr {
public:
    // The blank is the default delimiter.
    CStrDelim() = default;
    // Not explicit, as the original declares it: hosts convert a char to a delimiter.
    CStrDelim(char delim) : delim_(delim) {}
    // A null text gives the empty text.
    CStrDelim(char delim, const char* text) : CLFStr(text), delim_(delim) {}
    CStrDelim(char delim, const CString& text) : CLFStr(text), delim_(delim) {}
    // By reference, not by value, here and in the derived lists: a list built from a more
    // derived one then takes the copy constructor instead of being ambiguous.
    CStrDelim(const CString& text) : CLFStr(text) {}
    CStrDelim(const CStrDelim& other) = default;
    // Takes other's text, delimiter and position.
    CStrDelim& operator=(const CStrDelim& other) = default;
    // Replaces the text only: the delimiter and the position stay.
    CStrDelim& operator=(const char* text);

    char Delim() const { return delim_; }
    // 1 while a field is left, else 0.
    int more() const { return pos_ != -1 ? 1 : 0; }
    void reset() { pos_ = 0; }
    // The field at the position, and moves past it; empty once no field is left.
    CString next();
    // The text from the position to its end, delimiters included, without moving; empty
    // once no field is left or when the delimiter is the zero byte.
    CString getRest() const;
    // The room the text needs with its terminating zero byte: its length plus one.
    ULONG Length() const { return static_cast<ULONG>(GetLength()) + 1; }

private:
    char delim_ = ' ';
    LONG pos_ = 0;
};
