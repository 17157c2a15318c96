// CCommonLog: a log file for the application's modules, written by a writer thread of its
// own so that callers never wait for the disk.
//
// Settings, read once by the constructor, under HKEY_LOCAL_MACHINE at
// "SOFTWARE\Korvane\Velmora\<application key>\Logging Options":
//   "Log File"       the file's path, used exactly as stored (a DOS path through the drive
//                    mapping, a POSIX path as it is). When it cannot be read, the default
//                    name with its first character replaced by the Windows directory's
//                    (its drive letter) is used and written back as REG_EXPAND_SZ.
//   "Logging Level"  REG_DWORD mask of the kinds of line to log; 0 (and 0 written back)
//                    when it cannot be read.
// A line is queued when its kind mask shares a bit with the level. The first such line
// starts logging (or StartLogging does): the file is created anew (CREATE_ALWAYS,
// write-through, shared for reading only). Every line is "[%8ld] " of the tick count (a
// signed 32-bit number), the caller's text, and "\r\n" when asked for. StopLogging, also
// run by the destructor, writes what is queued, closes everything and ends the writer;
// after a stop or a failed start the level is 0 and nothing is retried.
//
// Threads: QueueLogInfo from any number of threads once the log is started (a first line
// or StartLogging on one thread first); StopLogging and the destructor only once the
// other threads have stopped queuing. GetLoggingLevel and IsLoggingStarted from any thread.
//
// Choices made here, and why:
// - Copies share one log (file, lock, event, writer, queue): a copy of a started log goes
//   on writing to the same file, each handle is closed once and each line written once.
//   StopLogging on any of them stops the shared log; the last one destroyed stops it.
// - SaveLogClass(log) makes this object serve log's log, as a copy of it does; without a
//   call (or with this or null) the object serves itself.
// - The caller's format is read with the Windows widths of the platform's printf ('l' is
//   32 bits), as CString::Format reads it. Texts up to 64 KiB are kept whole; a longer one
//   is cut to 64 KiB and still gets its line end.
// - A line that cannot be allocated is dropped with a debug text; nothing else is lost.
// - An empty default file name is written back empty, and the first start fails.
// - A process that exits without StopLogging still writes the queued lines of its started
//   logs (an exit handler stops them).
// - Lines reach the file whole or not at all, and in queue order; the writer writes all
//   lines queued at its wake-up together, so the log keeps up with the disk rather than
//   its sync rate. After a failed or short write it goes back to the end of the last whole
//   line, retries the rest together once, then line by line: only a line whose own write
//   fails is dropped, with the writer's text ("LoggingThread():WriteFile() failed", or
//   "StopLogging():WriteFile() failed" in the drain) once for it. The drain at stop writes
//   the same way and still announces every drained line.
// - The file is created anew at each start, so no torn tail of an earlier run is
//   appended to. A kill in the middle of a write can still leave the front of the last
//   line (the system cuts a write at a page); every line before it is whole.
// - A log file that cannot be positioned (a pipe) is refused at start with the text
//   "StartLogging():the log file is a pipe, not a file". Queuing costs the same at any
//   backlog (the queue keeps its tail). Written nodes of short lines are kept (at most
//   16384) and handed back to producers, so that the writer does not free into their heaps
//   and the steady state allocates nothing.
// - Stop: the writer is asked to stop at its wait, finishes the lines in its hand and
//   ends; the stopping thread then drains the rest and closes everything. No line queued
//   before the stop is lost or written twice and no lock is held across the hand-over;
//   "StopLogging():SuspendThread() failed" and "...TerminateThread() failed" are written
//   when waiting for the writer, or its ending, fails.
#pragma once

#include <memory>

#include "framework/CString.h"
#include "win32/export.h"
#include "win32/types.h"

namespace kordlls::log {
class SharedLog;
}

class KORDLLS_API CCommonLog {
public:
    // Reads the settings; starts nothing. Null arguments read as empty texts.
    CCommonLog(const char* applicationKey, const char* defaultFileName);
    CCommonLog(const CCommonLog& other);
    CCommonLog& operator=(const CCommonLog& other);

    virtual void SaveLogClass(CCommonLog* log);
    virtual ~CCommonLog();

    ULONG GetLoggingLevel();
    // 1 while the writer runs, else 0.
    int IsLoggingStarted();
    // 1 when this call started logging; 0 when it had been started or the start failed.
    int StartLogging();
    // Filters by kind, starts logging if needed, formats and queues one line; lineEnd
    // nonzero ends it with "\r\n".
    void QueueLogInfo(ULONG kind, int lineEnd, const char* format, ...);
    // 1 when a started log was stopped, 0 when it was not started.
    int StopLogging();
    // How many lines the log dropped since it was last started (a write that failed, no
    // memory), and in *lastError, when not null, the Windows code of its last failed write
    // (0 for none). Once StopLogging has returned, every line queued before it is either in
    // the file or counted here: a caller that stops the log learns whether its lines were
    // written. Shared by copies, as the log is.
    ULONG GetDroppedLineCount(DWORD* lastError = nullptr) const;

    // The path of the log file, as configured.
    CString GetLogFileName() const;

private:
    std::shared_ptr<kordlls::log::SharedLog> log_;
    int tickPrefix_;
};
