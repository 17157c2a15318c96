#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kordlls/kordlls.h>

namespace {

const char kPath[] = "SOFTWARE\\Korvane\\Test";

// Reaches the protected members the tests look at.
class Value : public CRegistry {
public:
    Value(const char* path, const char* name, HKEY root = HKEY_LOCAL_MACHINE)
        : CRegistry(path, name, root) {}
    using CRegistry::createKey;
    using CRegistry::isKeyOpen;
};

struct Stored {
    LONG status = -1;
    DWORD type = 0;
    std::vector<BYTE> bytes;
};

Stored stored(const char* name, const char* path = kPath) {
    Stored result;
    HKEY key = nullptr;
    result.status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (result.status != ERROR_SUCCESS) {
        return result;
    }
    DWORD size = 0;
    result.status = RegQueryValueExA(key, name, nullptr, &result.type, nullptr, &size);
    result.bytes.resize(size);
    if (result.status == ERROR_SUCCESS && size != 0) {
        result.status = RegQueryValueExA(key, name, nullptr, nullptr, result.bytes.data(), &size);
    }
    RegCloseKey(key);
    return result;
}

void store(const char* name, DWORD type, const std::vector<BYTE>& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(CRegistry, MissingKeyIsNotOpenedUntilAWriteCreatesIt) {
    Value value(kPath, "Level");
    EXPECT_EQ(value.isKeyOpen(), 0);
    EXPECT_EQ(value.GetLastResult(), ERROR_FILE_NOT_FOUND);
    ULONG target = 0xAABBCCDD;
    EXPECT_EQ(value.get(target), ERROR_INVALID_HANDLE);
    EXPECT_EQ(target, 0xAABBCCDDu);
    EXPECT_EQ(value.DeleteEntry(), ERROR_SUCCESS);

    EXPECT_EQ(value.getCreate(target, 7), ERROR_SUCCESS);
    EXPECT_EQ(value.isKeyOpen(), 1);
    EXPECT_EQ(target, 7u);
    const Stored s = stored("Level");
    EXPECT_EQ(s.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(s.bytes, (std::vector<BYTE>{7, 0, 0, 0}));

    // The key it made carries the module's descriptor.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE sd[2048];
    DWORD size = sizeof sd;
    ASSERT_EQ(
        RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd, &size),
        ERROR_SUCCESS);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 1);
    RegCloseKey(key);

    EXPECT_EQ(value.DeleteEntry(), ERROR_SUCCESS);
    EXPECT_EQ(value.DeleteEntry(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(value.GetLastResult(), ERROR_SUCCESS);  // DeleteEntry does not record
}

TEST(CRegistry, StoredFormsHaveTheirExactTypesAndBytes) {
    Value number(kPath, "Number");
    EXPECT_EQ(number.setCreate(ULONG{0x01020304}), ERROR_SUCCESS);
    Value byte(kPath, "Byte");
    EXPECT_EQ(byte.setCreate(static_cast<unsigned char>(0x9A)), ERROR_SUCCESS);
    Value text(kPath, "Text");
    EXPECT_EQ(text.setCreateExSZ("abc", REG_SZ), ERROR_SUCCESS);
    Value empty(kPath, "Empty");
    EXPECT_EQ(empty.setCreateExSZ("", REG_EXPAND_SZ), ERROR_SUCCESS);
    Value odd(kPath, "Odd");
    EXPECT_EQ(odd.setCreateExSZ("x", 99), ERROR_SUCCESS);
    Value block(kPath, "Block");
    unsigned char bytes[] = {0, 1, 0, 2};
    EXPECT_EQ(block.setCreateBinary(bytes, sizeof bytes), ERROR_SUCCESS);

    struct Expected {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    for (const Expected& e : std::vector<Expected>{
             {"Number", REG_DWORD, {4, 3, 2, 1}},
             {"Byte", REG_BINARY, {0x9A}},
             {"Text", REG_SZ, {'a', 'b', 'c', 0}},
             {"Empty", REG_EXPAND_SZ, {0}},
             {"Odd", 99, {'x', 0}},
             {"Block", REG_BINARY, {0, 1, 0, 2}},
         }) {
        const Stored s = stored(e.name);
        EXPECT_EQ(s.status, ERROR_SUCCESS) << e.name;
        EXPECT_EQ(s.type, e.type) << e.name;
        EXPECT_EQ(s.bytes, e.bytes) << e.name;
    }
}

TEST(CRegistry, UnsignedLongFormsStoreTheSameDwordAndRefuseWhatDoesNotFit) {
    Value wide(kPath, "Wide");
    EXPECT_EQ(wide.setCreate(0xFFFFFFFFUL), ERROR_SUCCESS);
    EXPECT_EQ(stored("Wide").bytes, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
    unsigned long read = 0;
    EXPECT_EQ(wide.get(read), ERROR_SUCCESS);
    EXPECT_EQ(read, 0xFFFFFFFFUL);

    EXPECT_EQ(wide.setCreate(0x100000000UL), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(wide.GetLastResult(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(stored("Wide").bytes, (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));

    Value fresh(kPath, "FreshWide");
    read = 1;
    EXPECT_EQ(fresh.getCreate(read, 0x100000005UL), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(read, 1UL);
    EXPECT_EQ(stored("FreshWide").status, ERROR_FILE_NOT_FOUND) << "nothing stored";
    EXPECT_EQ(fresh.getCreate(read, 5UL), ERROR_SUCCESS);
    EXPECT_EQ(read, 5UL);
    EXPECT_EQ(stored("FreshWide").bytes, (std::vector<BYTE>{5, 0, 0, 0}));

    Value missing(kPath, "MissingWide");
    read = 9;
    EXPECT_EQ(missing.get(read), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(read, 9UL);
}

TEST(CRegistry, ReadsFillOnlyWhatTheStoredValueHolds) {
    store("One", REG_BINARY, {0x11});
    store("Four", REG_DWORD, {1, 2, 3, 4});
    Value one(kPath, "One");
    ULONG number = 0xAABBCCDD;
    EXPECT_EQ(one.get(number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0xAABBCC11u);
    Value four(kPath, "Four");
    unsigned char byte = 0x55;
    EXPECT_EQ(four.get(byte), ERROR_MORE_DATA);
    unsigned char buffer[8] = {};
    EXPECT_EQ(four.get(buffer, sizeof buffer), ERROR_SUCCESS);
    EXPECT_EQ(0, std::memcmp(buffer, "\x01\x02\x03\x04", 4));
    EXPECT_EQ(four.get(buffer, 3), ERROR_MORE_DATA);

    // getCreate of a byte over a 4-byte value writes the default as 1 binary byte.
    EXPECT_EQ(four.getCreate(byte, 0x42), ERROR_SUCCESS);
    EXPECT_EQ(byte, 0x42);
    const Stored s = stored("Four");
    EXPECT_EQ(s.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(s.bytes, std::vector<BYTE>{0x42});
    // And a stored value that fits is read, not replaced.
    EXPECT_EQ(one.getCreate(byte, 0x77), ERROR_SUCCESS);
    EXPECT_EQ(byte, 0x11);
    EXPECT_EQ(stored("One").bytes, std::vector<BYTE>{0x11});
}

TEST(CRegistry, TextsAreReadUpTo1024Bytes) {
    std::vector<BYTE> exact(1023, 'q');
    exact.push_back(0);
    store("Exact", REG_SZ, exact);
    std::vector<BYTE> longer(1025, 'w');
    store("Longer", REG_SZ, longer);
    store("Unterminated", REG_SZ, {'h', 'i'});
    store("Inner", REG_SZ, {'a', 0, 'b', 0});

    CString text = "before";
    Value reader(kPath, "Exact");
    EXPECT_EQ(reader.get(text), ERROR_SUCCESS);
    EXPECT_EQ(text.GetLength(), 1023);
    Value tooLong(kPath, "Longer");
    text = "before";
    EXPECT_EQ(tooLong.get(text), ERROR_MORE_DATA);
    EXPECT_EQ(text, "before");
    Value unterminated(kPath, "Unterminated");
    EXPECT_EQ(unterminated.get(text), ERROR_SUCCESS);
    EXPECT_EQ(text, "hi");
    Value inner(kPath, "Inner");
    EXPECT_EQ(inner.get(text), ERROR_SUCCESS);
    EXPECT_EQ(text, "a");

    // A default replaces what cannot be read, as REG_EXPAND_SZ.
    EXPECT_EQ(tooLong.getCreate(text, "%TEMP%\\x"), ERROR_SUCCESS);
    EXPECT_EQ(text, "%TEMP%\\x");
    Stored s = stored("Longer");
    EXPECT_EQ(s.type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), std::string("%TEMP%\\x", 9));
    Value missing(kPath, "Missing");
    EXPECT_EQ(missing.getCreate(text, "dflt"), ERROR_SUCCESS);
    EXPECT_EQ(stored("Missing").type, static_cast<DWORD>(REG_EXPAND_SZ));
}

TEST(CRegistry, TextDefaultStaysInTheTargetWhenTheKeyCannotBeMade) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);  // a closed handle as root: nothing below it can be opened or made
    Value value("Sub", "Name", key);
    CString text = "old";
    EXPECT_EQ(value.getCreate(text, "dflt"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(text, "dflt");
    ULONG number = 5;
    EXPECT_EQ(value.getCreate(number, 9), ERROR_INVALID_HANDLE);
    EXPECT_EQ(number, 5u);  // the number form creates first and assigns nothing on failure
}

TEST(CRegistry, CopiesHoldHandlesOfTheirOwn) {
    auto* original = new Value(kPath, "Shared");
    ASSERT_EQ(original->setCreate(ULONG{11}), ERROR_SUCCESS);
    // A second create replaces (and closes) the first handle and still works.
    ASSERT_EQ(original->createKey(), ERROR_SUCCESS);
    CRegistry copied(*original);
    Value assigned(kPath, "Other");
    static_cast<CRegistry&>(assigned) = *original;
    delete original;
    ULONG number = 0;
    EXPECT_EQ(copied.get(number), ERROR_SUCCESS);
    EXPECT_EQ(number, 11u);
    number = 0;
    EXPECT_EQ(assigned.get(number), ERROR_SUCCESS);
    EXPECT_EQ(number, 11u);
    EXPECT_EQ(assigned.isKeyOpen(), 1);
    static_cast<CRegistry&>(assigned) = static_cast<CRegistry&>(assigned);
    EXPECT_EQ(assigned.get(number), ERROR_SUCCESS);
}

}  // namespace
