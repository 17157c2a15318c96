#include "log/LineWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "framework/memory.h"
#include "win32/debug.h"
#include "win32/errors.h"
#include "win32/file.h"

namespace kordlls::log {

namespace {

const char kFlushing[] = "Flushing Log Queue...\n";
const char kLineEnd[] = "\r\n";
const char kDeleted[] =
    "LoggingThread():the log file was deleted, lines go on to the unlinked file\n";

}  // namespace

size_t LineWriter::Write(QueueNode* first, bool announce, const char* failureText,
                         const std::function<void(QueueNode*)>& done) {
    NoticeDeletion();
    size_t dropped = 0;
    while (first != nullptr) {
        QueueNode* last = first;
        size_t bytes = LengthOf(first);
        while (last->next != nullptr && bytes + LengthOf(last->next) <= kBatchBytes) {
            last = last->next;
            bytes += LengthOf(last);
        }
        std::unique_ptr<char[]> batch;
        if (last != first) {
            batch.reset(new (afxNoThrow) char[bytes]);
            if (batch == nullptr) {
                last = first;
                bytes = LengthOf(first);
            }
        }
        QueueNode* rest = last->next;
        last->next = nullptr;
        if (announce) {
            for (QueueNode* node = first; node != nullptr; node = node->next) {
                OutputDebugStringA(kFlushing);
            }
        }
        if (batch != nullptr) {
            char* at = batch.get();
            for (QueueNode* node = first; node != nullptr; node = node->next) {
                std::memcpy(at, static_cast<const char*>(*node->line), LengthOf(node));
                at += LengthOf(node);
            }
        }
        dropped += WritePart(first, batch.get(), bytes, failureText);
        done(first);
        first = rest;
    }
    return dropped;
}

size_t LineWriter::WritePart(QueueNode* first, const char* batch, size_t bytes,
                             const char* failureText) {
    const char* data = batch != nullptr ? batch : static_cast<const char*>(*first->line);
    size_t written = 0;
    if (WriteAfterLastLine(data, bytes, &written)) {
        return 0;
    }
    // A failure can be passing (a disk that frees space, a signal): one more try for the
    // lines not yet written, together.
    size_t kept = 0;
    QueueNode* pending = Keep(first, written, &kept);
    if (pending != nullptr && WriteAfterLastLine(data + kept, bytes - kept, &written)) {
        return 0;
    }
    size_t keptAgain = 0;
    pending = Keep(pending, written, &keptAgain);
    size_t dropped = 0;
    for (QueueNode* node = pending; node != nullptr; node = node->next) {
        if (!WriteAfterLastLine(*node->line, LengthOf(node), &written)) {
            ++dropped;
            OutputDebugStringA(failureText);
        }
    }
    // The last line's cut front is not left for a reader (or a stop) to find.
    if (fragment_ > 0) {
        CutFragment();
    }
    return dropped;
}

bool LineWriter::WriteAfterLastLine(const char* data, size_t size, size_t* written) {
    *written = 0;
    if (fragment_ > 0 && !PlaceOverFragment(size)) {
        return false;
    }
    DWORD done = 0;
    if (WriteFile(file_, data, static_cast<DWORD>(size), &done, nullptr)) {
        end_ += size;
        fragment_ = 0;
        return true;
    }
    lastError_ = GetLastError();
    *written = done;
    fragment_ = std::max<uint64_t>(fragment_, done);
    return false;
}

bool LineWriter::PlaceOverFragment(size_t size) {
    if (CutFragment()) {
        return true;
    }
    if (size >= fragment_) {
        return Seek(end_);
    }
    if (!Seek(end_ + fragment_)) {
        return false;
    }
    DWORD done = 0;
    if (!WriteFile(file_, kLineEnd, sizeof kLineEnd - 1, &done, nullptr)) {
        lastError_ = GetLastError();
        fragment_ += done;
        return false;
    }
    end_ += fragment_ + done;
    fragment_ = 0;
    return true;
}

bool LineWriter::CutFragment() {
    if (!Seek(end_) || !SetEndOfFile(file_)) {
        return false;
    }
    fragment_ = 0;
    return true;
}

QueueNode* LineWriter::Keep(QueueNode* node, size_t written, size_t* kept) {
    *kept = 0;
    while (node != nullptr && *kept + LengthOf(node) <= written) {
        *kept += LengthOf(node);
        node = node->next;
    }
    end_ += *kept;
    fragment_ -= *kept;
    return node;
}

void LineWriter::NoticeDeletion() {
    if (deletionNoticed_) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file_, &information) && information.nNumberOfLinks == 0) {
        deletionNoticed_ = true;
        OutputDebugStringA(kDeleted);
    }
}

bool LineWriter::Seek(uint64_t position) {
    LONG high = static_cast<LONG>(position >> 32);
    const DWORD low =
        SetFilePointer(file_, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

}  // namespace kordlls::log
