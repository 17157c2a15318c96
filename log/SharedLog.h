// The log that one CCommonLog and all its copies share: the file, the queue lock, the
// queue event, the writer thread and the queue of lines, with the start, the queuing and
// the stop. Internal to the module; CCommonLog is its public face.
//
// Threads: Queue from any number of threads once started; Start and Stop are serialised
// with each other (and with the exit handler, which stops every started log when the
// process exits without stopping them), but Stop must not race producers of the same log:
// callers stop queuing first. Level and IsStarted read without the lock.
//
// Choices made here, and why:
// - The queue keeps its tail beside its head, so appending costs the same at any backlog.
// - The writer takes every queued line in one step under the lock and hands them to the
//   LineWriter, which writes them whole and in queue order, joined: one write-through
//   write per line would cap the log at the disk's sync rate. The drain at stop writes the
//   same way, still announcing every drained line.
// - The log file must be a regular file: the writer cuts a torn line off the file's end,
//   a pipe would block the writer once full (nothing reads it) and a device takes or
//   drops the lines unseen. A pipe or a device is refused at start with its debug text
//   (opening it never blocks, file.h); a folder cannot be opened, so its start fails as
//   any failed open does.
// - Every line that does not reach the file (no memory, a write that failed) is counted,
//   with the Windows code of the last failed write, so that a caller that stops the log
//   learns whether its lines were written.
// - Stop: a stop request under the lock, noticed by the writer at its wait; the writer
//   writes the batch it holds and ends. The stopping thread waits for that, drains what is
//   left and closes the handles: nothing queued is lost or written twice, and no lock is
//   held across the hand-over.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "framework/CString.h"
#include "log/LineWriter.h"
#include "log/QueueNode.h"
#include "win32/types.h"

namespace kordlls::log {

class SharedLog : public std::enable_shared_from_this<SharedLog> {
public:
    SharedLog(CString fileName, ULONG level);
    // Stops a started log.
    ~SharedLog();
    SharedLog(const SharedLog&) = delete;
    SharedLog& operator=(const SharedLog&) = delete;

    ULONG Level() const { return level_.load(std::memory_order_relaxed); }
    bool IsStarted() const { return thread_.load(std::memory_order_acquire) != nullptr; }
    const CString& FileName() const { return fileName_; }

    // 1 when this call started the log; 0 when it was started already or the start
    // failed, in which case the level becomes 0 (a failed start is not retried).
    int Start();
    // Queues the line text (its length bytes); a line without memory is dropped with a
    // debug text, and one that arrives while the log stops is dropped.
    void Queue(const char* text, size_t length);
    // Drops, with its debug text, a line that could not be formatted for want of memory.
    void DropUnformatted();
    // 1 when a started log was stopped; 0 when it was not started. The level becomes 0.
    int Stop();
    // The lines dropped since the last start (for want of memory, or because their write
    // failed), and in *lastError the Windows code of the last failed write (0 for none).
    // Once Stop has returned, every line queued before it is counted or in the file.
    ULONG DroppedLines(DWORD* lastError) const;

private:
    friend DWORD LoggingThread(LPVOID servedLog);

    // The writer's loop; 0 when it ended on a stop request, 1 when its lock or event
    // failed.
    DWORD RunWriter();
    void CloseHandles();
    // Keeps up to room written nodes (of short lines) as spares for the producers and
    // releases the others; returns how many it kept.
    size_t Recycle(QueueNode* first, size_t room);
    // Counts lines that did not reach the file, with the writer's last error.
    void CountDropped(size_t lines);

    std::mutex lifecycle_;
    std::atomic<ULONG> level_;
    HANDLE file_ = nullptr;
    LineWriter writer_;
    std::atomic<ULONG> dropped_{0};
    std::atomic<DWORD> lastError_{0};
    HANDLE lock_ = nullptr;
    HANDLE event_ = nullptr;
    std::atomic<HANDLE> thread_{nullptr};
    // Guarded by lock_.
    QueueNode* head_ = nullptr;
    QueueNode* tail_ = nullptr;
    QueueNode* spares_ = nullptr;
    size_t spareCount_ = 0;
    bool stopRequested_ = false;
    bool closed_ = false;
    const CString fileName_;
};

// The writer thread's routine; its argument is the SharedLog it serves.
DWORD LoggingThread(LPVOID servedLog);

}  // namespace kordlls::log
