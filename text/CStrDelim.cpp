#include "text/CStrDelim.h"

CStrDelim& CStrDelim::operator=(const char* text) {
    CString::operator=(text);
    return *this;
}

CString CStrDelim::next() {
    if (delim_ == '\0' || pos_ == -1) {
        return CString();
    }
    const int at = Find(delim_, pos_);
    if (at < 0) {
        CString field = Mid(pos_);
        pos_ = -1;
        return field;
    }
    CString field(static_cast<const char*>(*this) + pos_, at - pos_);
    pos_ = at + 1 < GetLength() ? at + 1 : -1;
    return field;
}

CString CStrDelim::getRest() const {
    if (delim_ == '\0' || pos_ == -1) {
        return CString();
    }
    return Mid(pos_);
}
