// The log file's writer: every line reaches the file whole or not at all, in queue order.
//
// Lines go out joined, up to kBatchBytes per WriteFile call, so that the log keeps up with
// the disk rather than its sync rate. A write that fails, or takes only part of its bytes,
// leaves whole lines and perhaps the cut front of one line; the writer keeps the whole
// ones, retries the rest once as a batch from the first line not written and, when that
// fails too, writes them one by one, dropping only the lines whose own write fails (each
// with one debug text). The cut front is never left glued to a later line: the file is
// shortened back to the end of the last whole line before the next write and once the
// part is done. Where the file cannot be shortened (SetEndOfFile fails), the next write
// goes over the fragment from the end of the last whole line, and where its bytes are
// fewer than the fragment, the fragment is ended with a line end and the next line starts
// after it.
//
// A SIGKILL can still leave the last line cut: Linux ends a write between two pages when
// a fatal signal is pending and keeps the pages already copied, and the process is gone
// before it can truncate. Lines are never glued or garbled, so the file holds whole lines
// and perhaps the front of the last one; no writer ever appends to that front, since a
// start empties the file (CREATE_ALWAYS). Writing a page or less per call would not help,
// as a line can cross a page boundary, and it would cost the joined writes their speed.
//
// A log file deleted while in use (by a program that does not honour the share mode) is
// said once with a debug text, and the lines go on to the unlinked file: they stay
// readable through the handle's descriptor, the disk space they take is freed when the
// log stops, and stopping would lose every later line where going on loses none that a
// reader of the open file can still see. The check costs one fstat per batch.
//
// Threads: one at a time (the log's writer thread, then the drain at stop).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "log/QueueNode.h"
#include "win32/types.h"

namespace kordlls::log {

class LineWriter {
public:
    // Lines of at most this many bytes go to the file in one WriteFile call.
    static constexpr size_t kBatchBytes = 1 << 20;

    LineWriter() = default;
    // file: the log's handle, open for writing on an empty file, its position at the start.
    explicit LineWriter(HANDLE file) : file_(file) {}

    // Writes the lines from first on; each part, once written (or dropped), goes to done as
    // a list of its own. announce puts the drain's text on the debug output once per line;
    // failureText goes there once per dropped line. Returns how many lines were dropped.
    size_t Write(QueueNode* first, bool announce, const char* failureText,
                 const std::function<void(QueueNode*)>& done);

    // The Windows code of the last failed write; 0 before any.
    DWORD LastError() const { return lastError_; }

private:
    // Writes the lines of first's list from first on, retrying and dropping as the header
    // says; batch holds their bytes joined, or is null for a single line.
    size_t WritePart(QueueNode* first, const char* batch, size_t bytes, const char* failureText);
    // Writes size bytes after the last whole line; on failure *written says how many of
    // them reached the file (they count as a fragment until Keep takes whole lines).
    bool WriteAfterLastLine(const char* data, size_t size, size_t* written);
    // Makes the next size bytes land after the last whole line: the fragment cut off, else
    // written over when they cover it, else ended with a line end.
    bool PlaceOverFragment(size_t size);
    // Shortens the file to the end of the last whole line; false where it cannot.
    bool CutFragment();
    // The whole lines from node on among the written bytes become part of the file; returns
    // the first line not written whole and, in *kept, the bytes of those before it.
    QueueNode* Keep(QueueNode* node, size_t written, size_t* kept);
    // Says once that the file lost its last name.
    void NoticeDeletion();
    bool Seek(uint64_t position);

    HANDLE file_ = nullptr;
    // Where the last whole line ends, and the bytes of a cut line that lie past it. With no
    // fragment the file's position is at the end of the last whole line.
    uint64_t end_ = 0;
    uint64_t fragment_ = 0;
    DWORD lastError_ = 0;
    bool deletionNoticed_ = false;
};

}  // namespace kordlls::log
