#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kordlls/kordlls.h>

#include "tests/support/debug_capture.h"

namespace {

// The buffer's messages come from the module's string table, found once it is linked.
class CBufferTest : public ::testing::Test {
protected:
    void SetUp() override { InitKorDLLs(); }
};

std::string bytesOf(CBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(static_cast<unsigned char*>(buffer)),
                       buffer.GetSize());
}

CBuffer bufferOf(const std::string& bytes) {
    return CBuffer(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<ULONG>(bytes.size()));
}

// A buffer of n bytes counting 0, 1, 2, ... so that moved or lost bytes show.
CBuffer counting(ULONG n) {
    CBuffer buffer(n);
    for (ULONG i = 0; i < n; ++i) {
        buffer[i] = static_cast<unsigned char>(i * 7);
    }
    return buffer;
}

bool countsUpTo(CBuffer& buffer, ULONG n) {
    for (ULONG i = 0; i < n; ++i) {
        if (buffer[i] != static_cast<unsigned char>(i * 7)) {
            return false;
        }
    }
    return true;
}

std::string framed(const std::string& message) {
    return "\nCZEPVLport::LogIt: " + message + "\n";
}

TEST_F(CBufferTest, ConstructorsGiveTheirBytes) {
    const unsigned char raw[] = {1, 0, 2};
    CBuffer fromBytes(raw, 3);
    EXPECT_EQ(bytesOf(fromBytes), std::string("\1\0\2", 3));
    CBuffer fromText(CString("abc"));
    EXPECT_EQ(bytesOf(fromText), std::string("abc\0", 4));
    CBuffer fromEmptyText{CString()};
    EXPECT_EQ(bytesOf(fromEmptyText), std::string("\0", 1));
    CBuffer sized(5);
    EXPECT_EQ(sized.GetSize(), 5u);
    CBuffer uncopied(nullptr, 7);
    EXPECT_EQ(uncopied.GetSize(), 7u);

    CBuffer source = bufferOf("xyz");
    CBuffer copy(source);
    EXPECT_EQ(bytesOf(copy), "xyz");
    EXPECT_NE(static_cast<unsigned char*>(copy), static_cast<unsigned char*>(source));
    copy[0] = 'X';
    EXPECT_EQ(bytesOf(source), "xyz") << "a copy is independent";

    for (CBuffer* empty :
         {new CBuffer, new CBuffer(0), new CBuffer(raw, 0), new CBuffer(CBuffer())}) {
        EXPECT_EQ(empty->GetSize(), 0u);
        EXPECT_EQ(empty->IsEmpty(), 1);
        delete empty;
    }
}

TEST_F(CBufferTest, ConstructorsWithoutMemoryLeaveTheBufferEmpty) {
    CBuffer source = bufferOf("abc");
    AfxFailNextAllocations(4);
    CBuffer sized(5), fromText(CString("abc")), fromBytes(source, 3), copy(source);
    EXPECT_EQ(AfxPendingAllocationFailures(), 0u);
    for (CBuffer* b : {&sized, &fromText, &fromBytes, &copy}) {
        EXPECT_EQ(b->GetSize(), 0u);
        EXPECT_EQ(b->IsEmpty(), 1);
    }
}

TEST_F(CBufferTest, EmptyBuffersShareOneZeroByte) {
    CBuffer a, b(0);
    unsigned char* zero = a;
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(*zero, 0);
    EXPECT_EQ(static_cast<unsigned char*>(b), zero);
    // Indexing without storage yields that byte for every index type, in range or not.
    EXPECT_EQ(&a[0], zero);
    EXPECT_EQ(&a[-1], zero);
    EXPECT_EQ(&a[5u], zero);
    EXPECT_EQ(&a[-1L], zero);
    EXPECT_EQ(&a[3UL], zero);
    // Nothing the buffer does writes through it (it is read-only: a write would fault).
    a.SetAll(0xff);
    a.Resize(0);
    EXPECT_EQ(*zero, 0);
    CBuffer emptied = bufferOf("ab");
    emptied.Empty();
    EXPECT_EQ(static_cast<unsigned char*>(emptied), zero);
}

TEST_F(CBufferTest, IndexOutsideTheBytesGivesTheFirstByte) {
    CBuffer buffer = bufferOf("abcd");
    unsigned char* first = buffer;
    struct Case {
        const char* what;
        unsigned char* got;
        unsigned char* expected;
    };
    const Case cases[] = {
        {"int in range", &buffer[3], first + 3},
        {"int -1", &buffer[-1], first},
        {"int at size", &buffer[4], first},
        {"unsigned int in range", &buffer[2u], first + 2},
        {"unsigned int at size", &buffer[4u], first},
        {"unsigned int huge", &buffer[0xffffffffu], first},
        {"long in range", &buffer[1L], first + 1},
        {"long -1", &buffer[-1L], first},
        {"long far below", &buffer[-5000000000L], first},
        {"long at size", &buffer[4L], first},
        {"unsigned long in range", &buffer[3UL], first + 3},
        {"unsigned long at size", &buffer[4UL], first},
        {"unsigned long beyond 32 bits", &buffer[0x100000000UL], first},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    buffer[-1] = 'A';
    EXPECT_EQ(bytesOf(buffer), "Abcd") << "the reference writes the first byte";
}

TEST_F(CBufferTest, ResizeKeepsTheBlockOnlyForASmallShrink) {
    struct Case {
        const char* what;
        ULONG from;
        ULONG to;
        bool keepsBlock;
    };
    const Case cases[] = {
        {"shrink by 4095", 5000, 905, true},    {"shrink by 1", 5000, 4999, true},
        {"shrink to 1 by 4095", 4096, 1, true}, {"shrink by 4096", 5000, 904, false},
        {"shrink by more", 10000, 10, false},   {"same size", 5000, 5000, false},
        {"growth", 5000, 5001, false},          {"from empty", 0, 300, false},
    };
    for (const Case& c : cases) {
        CBuffer buffer = counting(c.from);
        unsigned char* before = buffer;
        ASSERT_EQ(buffer.Resize(c.to), 1) << c.what;
        EXPECT_EQ(buffer.GetSize(), c.to) << c.what;
        EXPECT_EQ(static_cast<unsigned char*>(buffer) == before, c.keepsBlock) << c.what;
        EXPECT_TRUE(countsUpTo(buffer, std::min(c.from, c.to))) << c.what << ": the bytes that fit";
    }
}

TEST_F(CBufferTest, ResizeAndSetSizeToZeroEmpty) {
    CBuffer resized = counting(10), set = counting(10);
    EXPECT_EQ(resized.Resize(0), 1);
    EXPECT_EQ(set.SetSize(0), 1);
    EXPECT_EQ(resized.IsEmpty(), 1);
    EXPECT_EQ(set.IsEmpty(), 1);
}

TEST_F(CBufferTest, ResizeWithoutMemory) {
    CBuffer shrunk = counting(5000), grown = counting(10);
    AfxFailNextAllocations(1);
    EXPECT_EQ(shrunk.Resize(1000), 1) << "a small shrink needs no block";
    EXPECT_EQ(AfxPendingAllocationFailures(), 1u);
    EXPECT_TRUE(countsUpTo(shrunk, 1000));

    EXPECT_EQ(grown.Resize(11), 0);
    EXPECT_EQ(grown.IsEmpty(), 1) << "the old storage goes with a failed resize";
}

TEST_F(CBufferTest, SetSizeWithoutMemoryLeavesTheBufferEmpty) {
    CBuffer buffer = counting(10);
    AfxFailNextAllocations(1);
    EXPECT_EQ(buffer.SetSize(20), 0);
    EXPECT_EQ(buffer.IsEmpty(), 1);
    EXPECT_EQ(buffer.SetSize(20), 1);
    EXPECT_EQ(buffer.GetSize(), 20u);
}

TEST_F(CBufferTest, StoreReplacesTheContents) {
    CBuffer buffer = bufferOf("old bytes");
    buffer.Store(reinterpret_cast<const unsigned char*>("new"), 3);
    EXPECT_EQ(bytesOf(buffer), "new");
    buffer.Store(nullptr, 0);
    EXPECT_EQ(buffer.IsEmpty(), 1);
    buffer.Store(nullptr, 6);
    EXPECT_EQ(buffer.GetSize(), 6u);

    CBuffer failing = bufferOf("kept?");
    AfxFailNextAllocations(1);
    failing.Store(reinterpret_cast<const unsigned char*>("new"), 3);
    EXPECT_EQ(failing.IsEmpty(), 1);
}

TEST_F(CBufferTest, StoreMayTakeBytesFromItsOwnStorage) {
    CBuffer packet = bufferOf("HEADpayload");
    packet.Store(packet + 4, packet.GetSize() - 4);
    EXPECT_EQ(bytesOf(packet), "payload");
    packet.Store(packet, packet.GetSize());
    EXPECT_EQ(bytesOf(packet), "payload");
}

TEST_F(CBufferTest, SetAllFillsTheBytesInUse) {
    CBuffer buffer = counting(5000);
    buffer.Resize(3);  // the block stays larger than the size
    buffer.SetAll(0xab);
    EXPECT_EQ(bytesOf(buffer), "\xab\xab\xab");
}

TEST_F(CBufferTest, GetUshortSizeReportsAnOverflow) {
    struct Case {
        ULONG size;
        unsigned short expected;
        const char* report;  // null: nothing written
    };
    const Case cases[] = {
        {0, 0, nullptr},
        {65535, 65535, nullptr},
        {65536, 0, "Data overflow in GetUshortSize in CBuffer 65536"},
        {65536 + 100, 100, "Data overflow in GetUshortSize in CBuffer 65636"},
    };
    for (const Case& c : cases) {
        CBuffer buffer(c.size);
        DebugCapture capture;
        EXPECT_EQ(buffer.GetUshortSize(), c.expected) << c.size;
        std::vector<std::string> expected;
        if (c.report != nullptr) {
            expected.push_back(framed(c.report));
        }
        EXPECT_EQ(capture.texts(), expected) << c.size;
    }
}

TEST_F(CBufferTest, MakeItMallocHandsOverACopy) {
    CBuffer buffer = bufferOf("abc");
    DebugCapture capture;
    unsigned char* copy = buffer.MakeItMalloc();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<unsigned char*>(buffer));
    EXPECT_EQ(std::memcmp(copy, "abc", 3), 0);
    EXPECT_EQ(bytesOf(buffer), "abc");
    std::free(copy);

    CBuffer empty;
    std::free(empty.MakeItMalloc());  // a zero-byte request, nothing to copy
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(CBufferTest, MakeItMallocWithoutMemoryReports) {
    CBuffer buffer = bufferOf("abc");
    DebugCapture capture;
    AfxFailNextAllocations(1);
    EXPECT_EQ(buffer.MakeItMalloc(), nullptr);
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{
                  framed("\n CBuffer::MakeItMalloc() Unable to allocate 3 bytes of memory ")});
    EXPECT_EQ(bytesOf(buffer), "abc");
}

TEST_F(CBufferTest, Assignment) {
    CBuffer target = bufferOf("target"), source = bufferOf("src");
    target = source;
    EXPECT_EQ(bytesOf(target), "src");
    EXPECT_NE(static_cast<unsigned char*>(target), static_cast<unsigned char*>(source));

    unsigned char* before = target;
    target = *&target;
    EXPECT_EQ(static_cast<unsigned char*>(target), before) << "self-assignment changes nothing";
    EXPECT_EQ(bytesOf(target), "src");

    target = CBuffer();
    EXPECT_EQ(target.IsEmpty(), 1);

    CBuffer failing = bufferOf("old");
    AfxFailNextAllocations(1);
    failing = source;
    EXPECT_EQ(failing.IsEmpty(), 1);
}

TEST_F(CBufferTest, JoiningBuildsOneBlock) {
    struct Case {
        const char* what;
        std::string a;
        std::string b;
    };
    const Case cases[] = {
        {"both full", "ab", "cde"},
        {"empty tail", "ab", ""},
        {"empty head", "", "cde"},
        {"both empty", "", ""},
    };
    for (const Case& c : cases) {
        CBuffer a = bufferOf(c.a), b = bufferOf(c.b);
        CBuffer sum = a + b;
        EXPECT_EQ(bytesOf(sum), c.a + c.b) << c.what;
        EXPECT_EQ(bytesOf(a), c.a) << c.what << ": operator+ leaves its operands";
        a += b;
        EXPECT_EQ(bytesOf(a), c.a + c.b) << c.what;
        EXPECT_EQ(bytesOf(b), c.b) << c.what;
    }
    CBuffer twice = bufferOf("xyz");
    twice += twice;
    EXPECT_EQ(bytesOf(twice), "xyzxyz");
    CBuffer none, alsoNone;
    AfxFailNextAllocations(1);
    none += alsoNone;
    EXPECT_EQ(AfxPendingAllocationFailures(), 1u) << "joining two empty buffers takes no block";
    EXPECT_EQ(none.IsEmpty(), 1);
}

TEST_F(CBufferTest, AJoinWithoutMemoryKeepsTheTarget) {
    CBuffer target = bufferOf("abc"), other = bufferOf("de");
    unsigned char* before = target;
    DebugCapture capture;
    AfxFailNextAllocations(1);
    target += other;
    EXPECT_EQ(bytesOf(target), "abc");
    EXPECT_EQ(static_cast<unsigned char*>(target), before);

    AfxFailNextAllocations(1);
    CBuffer sum = target + other;
    EXPECT_EQ(sum.IsEmpty(), 1);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  framed("\n CBuffer::operator+=() Unable to allocate 5 bytes of memory "),
                  framed("\n CBuffer::operator+() Unable to allocate 5 bytes of memory ")}));
}

TEST_F(CBufferTest, AJoinBeyond32BitsIsRefused) {
    // 2 GiB that are never touched: only address space is taken.
    CBuffer half;
    if (half.SetSize(0x80000000u) == 0) {
        GTEST_SKIP() << "no address space for a 2 GiB block";
    }
    unsigned char* before = half;
    DebugCapture capture;
    half += half;
    EXPECT_EQ(half.GetSize(), 0x80000000u);
    EXPECT_EQ(static_cast<unsigned char*>(half), before);
    CBuffer sum = half + half;
    EXPECT_EQ(sum.IsEmpty(), 1);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  framed("\n CBuffer::operator+=() Joined size of 4294967296 bytes does not fit "
                         "the buffer"),
                  framed("\n CBuffer::operator+() Joined size of 4294967296 bytes does not fit "
                         "the buffer")}));
}

}  // namespace
