// The prefix: the one folder that holds all machine state (the registry database, the
// drives, the Windows directory).
//
// It is $KORDLLS_PREFIX, else $XDG_DATA_HOME/kordlls, else ~/.local/share/kordlls, and is
// made on first use with mode 0700 (missing parents with the process's default mode).
// A prefix that is a symbolic link, not a folder, another user's (root's is allowed), or
// writable by group or others is not used: every call that needs it gives 5, and one
// debug text says which path and why.
// The Windows directory is $KORDLLS_WINDIR, else C:\WINDOWS; its folder is made with the
// prefix. A drive path X:\a names <prefix>/drive_x/a, drive_c/ being made first.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

extern "C" {
// Windows semantics: the length copied without the zero byte, or, when size is too
// small, the size needed with it (and nothing copied); 0 with the last error on failure.
KORDLLS_API UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
}
