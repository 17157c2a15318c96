// A queued line of the log, as the queue, its writer and the drain pass it along.
#pragma once

#include <cstddef>

#include "framework/CString.h"

namespace kordlls::log {

// The node comes from malloc, the line from the framework's operator new. Once written, a
// node of a short line is kept (a bounded number of them) and handed to a producer for a
// later line, so that the steady state allocates and frees nothing; the rest, and every
// spare at stop, are released.
struct QueueNode {
    CString* line;
    QueueNode* next;
};

inline size_t LengthOf(const QueueNode* node) {
    return static_cast<size_t>(node->line->GetLength());
}

}  // namespace kordlls::log
