// CTypeFeatures: the features of one type, kept in one section of an INI (profile) file,
// read into a key=value list (K1=v1;K2=v2;) in the file's key order.
//
// Built with a section name, the list holds that section's keys and values (at most 1022
// characters of a value); built with a null section name, it holds the file's section
// names (P;Q;). Lookups and changes (value, setValue, next, ...) touch memory only; the
// file changes only through flushToDisk, which rebuilds the section from the list in the
// list's order, and remove, which deletes a whole section. Failures go to the debug
// trace, never to the caller. The file is read and written through the profile functions
// alone, so its syntax and where a bare file name lives are theirs. One thread uses an
// object at a time; two objects on one section overwrite each other, the last flush
// counting.
//
// Choices:
//   - A name or value in the file that holds ";" cannot be held by the list (it would
//     come apart into two pairs and be written back as two keys): it is left out of the
//     list and out of howMany, with a debug text naming it. A flushToDisk of the section
//     therefore drops it from the file.
//   - The names are read into a block of 4096 bytes first; when the profile function
//     reports the block too small, the read is repeated with a block twice as large
//     until every name fits. A list cut at 4096 bytes would make flushToDisk delete every
//     key beyond the cut from the file.
//   - An object without a section name (null or empty) refuses flushToDisk, and remove
//     with an empty name, with a debug text and no change to the file, since the
//     section without a name has no settled meaning; flushToDisk still returns 1.
#pragma once

#include "framework/CString.h"
#include "text/CStrSemiKeys.h"
#include "win32/export.h"
#include "win32/types.h"

class KORDLLS_API CTypeFeatures : public CStrSemiKeys {
public:
    CTypeFeatures(const char* fileName, const char* sectionName);
    // other's list from its first pair, its section, file and count.
    CTypeFeatures(const CTypeFeatures& other);
    // other's list with its position, its section, file and count.
    CTypeFeatures& operator=(const CTypeFeatures& other);
    // Replaces the list text only: section, file, count and position stay.
    CStrSemiKeys& operator=(const char* text);
    // Writes nothing: changes that were not flushed are discarded.
    ~CTypeFeatures();

    // The number of names the constructor read into the list; setValue does not change it.
    ULONG howMany() const;
    // Deletes the section name from the file with all its keys; an empty name stands for
    // this object's section. The list is not changed; the result is not reported.
    void remove(CString name);
    // Replaces the section's content in the file by the list's pairs, in order, split at
    // their first "=" (a pair without one is a key with an empty value; pairs with an empty
    // key are skipped). Afterwards the list is read to its end (more() gives 0). Always 1.
    int flushToDisk();

private:
    CString m_SectionName;
    CString m_FileName;
    ULONG m_Count;
};
