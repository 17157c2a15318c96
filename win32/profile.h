// Profile (INI) files with the behaviour Windows documents. A file name without a folder
// (no '\', no '/', no drive) is looked for in the Windows directory; one with a folder
// goes through the path mapping of paths.h.
//
// Syntax (win32/profile_file.h has it whole): "[section]" lines, "key=value" lines split
// at the first '='; section names, keys and values trimmed of blanks and tabs, in the file
// and in the arguments; names compare without regard to case; a value in matching quotes
// loses them; ';' starts a comment line; keys before the first section belong to "". Of
// duplicate sections the first is searched (all are listed); of duplicate keys the first
// is found (all are listed).
//
// Reads come from a parsed copy of the file, kept per file and checked against its
// device, inode, size and modification time at every call: a change made by anyone is
// seen by the next read, and reading every key of a section parses the file once. (A file
// changed within the last 50 ms is read again at each call, since a coarse file-system
// clock could give two changes the same time.)
//
// Writes lock an owner-only lock file beside the profile against the other writers of this
// layer (any process), waiting a bounded time (then failing with 33, ERROR_LOCK_VIOLATION),
// read the file again under the lock and replace it atomically: a temporary file in the
// same folder, flushed, renamed over it, the folder flushed. A crash leaves the old file
// or the new one, never a torn one; the file's mode, group and (where this process may
// give it) owner are kept. A file name that is a symbolic link changes the file it leads
// to, and the link stays.
//
// Last error: 0 when the file was read or written; 2 when the file is missing, 3 when its
// folder is (for reads both are no failure: the default is copied); 234 when a result was
// cut to the buffer; 87 for an argument that cannot be used; others from the system.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {
// With section and key: the key's value, else defaultValue without its trailing blanks
// (null reads as ""), cut and zero-ended at size - 1 when it does not fit (the result is
// then size - 1); the result is the number of bytes copied without the zero. An empty
// key name finds a line "=value", as Windows reads it.
// A null section lists the section names, a null key the section's keys: each name
// zero-ended, the list ended by one more zero, the result its length without that final
// zero. A list that does not fit is cut and ends with zeros at size - 2 and size - 1, and
// the result is size - 2. Empty names are left out (they would end the list early). A
// missing file gives the default for a key list, and so does a missing section, or one
// without keys; the section names of a missing file or one without sections are an empty
// list (two zeros where there is room), with 2 for the missing file.
// Size 0 writes nothing and gives 0 with 234; a null buffer writes nothing and gives 0.
KORDLLS_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                           LPSTR returned, DWORD size, LPCSTR fileName);
// Sets the key's value. A null value deletes the key's lines from the section; a null key
// deletes every section of that name, from its section line to the next one. A call that
// changes nothing writes nothing (a delete in a missing file makes none). A missing file
// is made (with the process's default mode), its folder is not: 0 with last error 3.
// 0 with 5 when the file or folder may not be written.
// Refused with 87, as a mended fault: a line break in the section, key or value (it would
// add lines of its own to the file), a ']' in the section name, and a key holding '=' or
// starting with '[' or ';' (they would read back as another key, section or a comment),
// and an empty key with a value (a key is written by its name).
// A null section with a key or value fails with 2, as on Windows, and changes nothing.
// All three null: forgets the parsed copies, as Windows flushes its cache, and gives TRUE.
KORDLLS_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                            LPCSTR fileName);
// The section names, as GetPrivateProfileStringA with a null section gives them.
KORDLLS_API DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName);
// The section's lines as the file has them, trimmed of blanks at both ends and quotes
// kept, lines without '=' or with an empty key too; comments and blank lines are left
// out. Each zero-ended, the list ended by one more zero; cut as the lists above. A null
// section is refused with 87.
KORDLLS_API DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size,
                                            LPCSTR fileName);
}
