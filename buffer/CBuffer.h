// CBuffer: the growable byte array that carries every command, reply and information
// block between the application, the port and the engine.
//
// The buffer owns one block from the framework allocator, or none: a buffer of size 0
// holds no storage. There is no capacity: only a shrink by fewer than 4096 bytes keeps
// the block (so a reply buffer reserved large and cut to the reply's length costs no
// copy); every growth and every larger shrink takes a block of exactly the new size.
// New storage is not cleared. A failed allocation leaves the buffer empty (Resize,
// SetSize, the constructors, operator=) unless stated otherwise below.
//
// Choices made where the contract left room:
// - A join (operator+=, operator+) whose block cannot be obtained, or whose size would
//   not fit 32 bits, leaves the target as it was (operator+ gives an empty buffer) and
//   reports through the debug trace: nothing the caller held is lost.
// - A buffer without storage converts to, and indexes as, one shared read-only zero
//   byte. It lies in read-only memory: a write through it faults instead of changing
//   what every empty buffer reads.
// - Store copies before it releases, so the bytes given may lie in the buffer's own
//   storage (dropping a header with b.Store(b + 4, n - 4) is safe).
//
// One thread uses a buffer at a time; the shared zero byte may be read by any thread.
#pragma once

#include "framework/CString.h"
#include "win32/export.h"
#include "win32/types.h"

class KORDLLS_API CBuffer {
public:
    CBuffer();
    // n bytes, not cleared. Explicit, so that buf + 1 stays pointer arithmetic.
    explicit CBuffer(ULONG n);
    // The text's characters and its terminating zero byte: size = length + 1.
    CBuffer(const CString& text);
    // A copy of n bytes from bytes; with bytes null, n bytes not cleared.
    CBuffer(const unsigned char* bytes, ULONG n);
    CBuffer(const CBuffer& other);
    virtual ~CBuffer();

    // Replaces the contents by a copy of n bytes from bytes (as the constructor).
    void Store(const unsigned char* bytes, ULONG n);
    // Changes the size, keeping the bytes that fit. 1 done; 0 when no block could be
    // obtained, and then the buffer is empty.
    int Resize(ULONG n);
    // Discards the contents and makes n bytes, not cleared. 1 done; 0 when no block could
    // be obtained, and then the buffer is empty.
    int SetSize(ULONG n);
    ULONG GetSize() const { return size_; }
    void SetAll(unsigned char value);
    void Empty();
    int IsEmpty() const { return size_ == 0 ? 1 : 0; }

    // The storage, or the shared zero byte; never null. Valid until the storage changes;
    // the caller never releases it.
    operator unsigned char*() const;
    // The size in 16 bits. A size above 65535 is reported (message 3000) through the
    // debug trace and its low 16 bits are returned.
    unsigned short GetUshortSize() const;
    // A copy of the bytes in a new block from malloc, which the caller releases with free;
    // null, reported (message 3001) through the debug trace, when none could be obtained.
    unsigned char* MakeItMalloc() const;

    // Assigning a buffer to itself changes nothing.
    const CBuffer& operator=(const CBuffer& other);
    // Appends other's bytes into one joined block; appending a buffer to itself doubles it.
    const CBuffer& operator+=(const CBuffer& other);

    // The byte at index; an index below 0 or at or above the size gives the first byte.
    // All four integer types are declared so that any index picks one without ambiguity.
    unsigned char& operator[](int index);
    unsigned char& operator[](unsigned int index);
    unsigned char& operator[](long index);
    unsigned char& operator[](unsigned long index);

private:
    friend KORDLLS_API CBuffer operator+(const CBuffer& a, const CBuffer& b);

    // Makes this buffer a's bytes followed by b's in one new block; either may be this
    // buffer. On failure this buffer stays as it was and the report names where.
    void join(const char* where, const CBuffer& a, const CBuffer& b);
    unsigned char& byteAt(bool inRange, unsigned long index);
    // Replaces the storage by block (which holds n bytes), releasing the old block.
    void adopt(unsigned char* block, ULONG n);

    ULONG size_ = 0;
    unsigned char* storage_ = nullptr;
};

// A new buffer holding a's bytes followed by b's.
KORDLLS_API CBuffer operator+(const CBuffer& a, const CBuffer& b);
