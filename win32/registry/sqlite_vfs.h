// SQLite's unix VFS reaches the operating system through a table of its own, as this
// layer does. RouteSqliteThroughOs points the rows of that table that do file I/O (open,
// close, read, pread64, write, pwrite64, ftruncate, fstat, stat, lstat, fchmod, unlink,
// mkdir, rmdir) at this layer's rows (os.h), so that the faults a test sets by those
// names ("write", "pwrite", "open", ...) fail the registry store's I/O too, inside a
// commit as anywhere else. SQLite's pread64 and pwrite64 are the "pread" and "pwrite"
// rows: off_t is 64 bits here.
//
// SQLite's table is the process's: another user of SQLite in the same process then goes
// through these rows too, which call the same functions unless a test sets faults.
//
// SQLite syncs with fsync(2) directly, not through its table; the "fsync" fault reaches
// its syncs through a thin VFS over the unix one (see sqliteos.cpp), which forwards every
// other call unchanged.
#pragma once

namespace kordlls::registry {

// Idempotent; call before the first connection is opened. Returns the name of the VFS
// that connections use (null: SQLite's default).
const char* RouteSqliteThroughOs();

}  // namespace kordlls::registry
