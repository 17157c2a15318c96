#include "text/CLFStr.h"

void CLFStr::strip(char c, char where) {
    if (c == '\0') {
        return;
    }
    if (where == 'L' || where == 'l' || where == 'B' || where == 'b') {
        TrimLeft(c);
    }
    if (where == 'T' || where == 't' || where == 'B' || where == 'b') {
        TrimRight(c);
    }
}

CString& CLFStr::parse(CString& before, CString separator, CString& after) const {
    const int at = separator.IsEmpty() ? -1 : Find(separator);
    // Both results are made before either is assigned, so that this object may be one
    // of them.
    CString head = at >= 0 ? Left(at) : CString();
    CString tail = at >= 0 ? Mid(at + separator.GetLength()) : CString();
    before = std::move(head);
    after = std::move(tail);
    return before;
}
