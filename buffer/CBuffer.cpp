#include "buffer/CBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "framework/memory.h"
#include "log/CLogIt.h"
#include "resources/resource.h"

namespace {

// Const, so that it is placed in read-only memory.
const unsigned char kNoStorage = 0;

// Shrinks by fewer bytes than this keep the block.
constexpr ULONG kInPlaceShrink = 4096;

unsigned char* newBlock(ULONG n) {
    return new (afxNoThrow) unsigned char[n];
}

void reportAllocationFailure(const char* where, ULONG n) {
    CString message;
    message.FormatMessage(IDS_BUFFER_ALLOC_FAILED, static_cast<int>(n));
    CLogIt{CString(where) + message};
}

// The block for a join of a and b bytes, or null once the reason is reported.
unsigned char* joinedBlock(const char* where, ULONG a, ULONG b) {
    const uint64_t total = uint64_t{a} + b;
    if (total > UINT32_MAX) {
        // The size is 32 bits: a wrapped sum would get a block too small for the copy.
        CString message;
        message.Format("Joined size of %I64u bytes does not fit the buffer", total);
        CLogIt{CString(where) + message};
        return nullptr;
    }
    unsigned char* block = newBlock(static_cast<ULONG>(total));
    if (block == nullptr) {
        reportAllocationFailure(where, static_cast<ULONG>(total));
    }
    return block;
}

}  // namespace

CBuffer::CBuffer() = default;

CBuffer::CBuffer(ULONG n) {
    SetSize(n);
}

CBuffer::CBuffer(const CString& text) {
    const ULONG n = static_cast<ULONG>(text.GetLength()) + 1;
    Store(reinterpret_cast<const unsigned char*>(static_cast<const char*>(text)), n);
}

CBuffer::CBuffer(const unsigned char* bytes, ULONG n) {
    Store(bytes, n);
}

CBuffer::CBuffer(const CBuffer& other) {
    Store(other.storage_, other.size_);
}

CBuffer::~CBuffer() {
    delete[] storage_;
}

void CBuffer::adopt(unsigned char* block, ULONG n) {
    delete[] storage_;
    storage_ = block;
    size_ = block != nullptr ? n : 0;
}

void CBuffer::Store(const unsigned char* bytes, ULONG n) {
    unsigned char* block = n != 0 ? newBlock(n) : nullptr;
    if (block != nullptr && bytes != nullptr) {
        std::memcpy(block, bytes, n);
    }
    adopt(block, n);
}

int CBuffer::Resize(ULONG n) {
    if (n != 0 && size_ > n && size_ - n < kInPlaceShrink) {
        size_ = n;
        return 1;
    }
    if (n == 0) {
        Empty();
        return 1;
    }
    unsigned char* block = newBlock(n);
    if (block != nullptr && storage_ != nullptr) {
        std::memcpy(block, storage_, std::min(size_, n));
    }
    adopt(block, n);
    return block != nullptr ? 1 : 0;
}

int CBuffer::SetSize(ULONG n) {
    Empty();
    if (n == 0) {
        return 1;
    }
    adopt(newBlock(n), n);
    return storage_ != nullptr ? 1 : 0;
}

void CBuffer::SetAll(unsigned char value) {
    if (storage_ != nullptr) {
        std::memset(storage_, value, size_);
    }
}

void CBuffer::Empty() {
    adopt(nullptr, 0);
}

CBuffer::operator unsigned char*() const {
    return storage_ != nullptr ? storage_ : const_cast<unsigned char*>(&kNoStorage);
}

unsigned short CBuffer::GetUshortSize() const {
    if (size_ > 0xFFFF) {
        CString message;
        message.FormatMessage(IDS_BUFFER_USHORT_OVERFLOW, static_cast<int>(size_));
        CLogIt{message};
    }
    return static_cast<unsigned short>(size_ & 0xFFFF);
}

unsigned char* CBuffer::MakeItMalloc() const {
    auto* copy = static_cast<unsigned char*>(AfxMalloc(size_));
    if (copy == nullptr) {
        reportAllocationFailure("\n CBuffer::MakeItMalloc() ", size_);
        return nullptr;
    }
    if (storage_ != nullptr) {
        std::memcpy(copy, storage_, size_);
    }
    return copy;
}

const CBuffer& CBuffer::operator=(const CBuffer& other) {
    if (this != &other) {
        Store(other.storage_, other.size_);
    }
    return *this;
}

const CBuffer& CBuffer::operator+=(const CBuffer& other) {
    join("\n CBuffer::operator+=() ", *this, other);
    return *this;
}

void CBuffer::join(const char* where, const CBuffer& a, const CBuffer& b) {
    // Both sizes are read before anything changes, so a or b may be this buffer.
    const ULONG first = a.size_;
    const ULONG second = b.size_;
    if (first == 0 && second == 0) {
        return;
    }
    unsigned char* block = joinedBlock(where, first, second);
    if (block == nullptr) {
        return;
    }
    if (first != 0) {
        std::memcpy(block, a.storage_, first);
    }
    if (second != 0) {
        std::memcpy(block + first, b.storage_, second);
    }
    adopt(block, first + second);
}

unsigned char& CBuffer::byteAt(bool inRange, unsigned long index) {
    if (storage_ == nullptr) {
        return const_cast<unsigned char&>(kNoStorage);
    }
    return storage_[inRange ? index : 0];
}

unsigned char& CBuffer::operator[](int index) {
    return (*this)[static_cast<long>(index)];
}

unsigned char& CBuffer::operator[](unsigned int index) {
    return (*this)[static_cast<unsigned long>(index)];
}

unsigned char& CBuffer::operator[](long index) {
    return byteAt(index >= 0 && static_cast<unsigned long>(index) < size_,
                  static_cast<unsigned long>(index));
}

unsigned char& CBuffer::operator[](unsigned long index) {
    return byteAt(index < size_, index);
}

CBuffer operator+(const CBuffer& a, const CBuffer& b) {
    CBuffer sum;
    sum.join("\n CBuffer::operator+() ", a, b);
    return sum;
}
