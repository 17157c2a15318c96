// CStrSemiKeys: a ";" list of key=value pairs, such as SPEED=10;COLOR=1;.
//
// A pair begins at the start of the text or right behind a ";"; its key ends at its first
// "=" and its value runs to the next ";" or the end. Keys match without regard to case
// (a to z), only where they begin a pair (ID does not match PID=5), first pair first;
// values and written keys keep the caller's case. Reading with next() gives whole pairs.
// There are no escapes. Copies start reading at the first pair, as CStrSemicol's do.
#pragma once

#include "win32/export.h"
#include "text/CStrSemicol.h"

class KORDLLS_API CStrSemiKeys : public CStrSemicol {
public:
    CStrSemiKeys() = default;
    // A null text gives the empty list.
    CStrSemiKeys(const char* text) : CStrSemicol(text) {}
    CStrSemiKeys(const CString& text) : CStrSemicol(text) {}
    CStrSemiKeys(const CStrSemicol& other) : CStrSemicol(other) {}
    CStrSemiKeys(const CStrSemiKeys& other) : CStrSemicol(other) {}
    CStrSemiKeys& operator=(const CStrSemiKeys& other) = default;
    // Replaces the text only: the position stays.
    CStrSemiKeys& operator=(const char* text) {
        CStrSemicol::operator=(text);
        return *this;
    }

    // The value of key's first pair; empty when there is none. A null key is the empty
    // key. Neither the text nor the position changes.
    CString value(const char* key) const;

    // Replaces the value of key's first pair in its place, or adds key=value; at the end,
    // then starts reading at the first pair. A ";" is kept behind every pair, and an
    // empty field right in front of the replaced pair is dropped. A null key or value
    // changes nothing.
    // A key holding ";" or "=", or a value holding ";", would read back as other pairs:
    // such a pair is refused, text and position stay, and the debug trace says why.
    // Lists written to INI files rely on this.
    void setValue(const char* key, const char* value);

private:
    // Byte offset of the first pair whose key is key, or -1.
    int findPair(const char* key, int keyLength) const;
};
