#include "registry/CRegistry.h"

#include <cstring>
#include <limits>

#include "registry/keyhandle.h"
#include "win32/registry.h"

using kordlls::registry::NoKey;

namespace {
constexpr DWORD kTextSpace = 1024;
}

CRegistry::CRegistry(CString keyPath, CString valueName, HKEY root)
    : m_keyPath(keyPath), m_valueName(valueName), m_key(NoKey()), m_lastResult(0), m_root(root) {
    HKEY opened = NoKey();
    m_lastResult = RegOpenKeyExA(m_root, m_keyPath, 0, KEY_ALL_ACCESS, &opened);
    if (m_lastResult == ERROR_SUCCESS) {
        m_key = opened;
    }
}

CRegistry::CRegistry(const CRegistry& other)
    : m_keyPath(other.m_keyPath),
      m_valueName(other.m_valueName),
      m_key(NoKey()),
      m_lastResult(other.m_lastResult),
      m_root(other.m_root) {
    openOwnHandle(other);
}

CRegistry::~CRegistry() {
    closeKey();
}

CRegistry& CRegistry::operator=(const CRegistry& other) {
    if (this != &other) {
        closeKey();
        m_keyPath = other.m_keyPath;
        m_valueName = other.m_valueName;
        m_lastResult = other.m_lastResult;
        m_root = other.m_root;
        openOwnHandle(other);
    }
    return *this;
}

void CRegistry::openOwnHandle(const CRegistry& other) {
    m_key = kordlls::registry::DuplicateKey(other.m_key);
}

void CRegistry::closeKey() {
    if (m_key != NoKey()) {
        RegCloseKey(m_key);
        m_key = NoKey();
    }
}

int CRegistry::isKeyOpen() const {
    return m_key != NoKey() ? 1 : 0;
}

LONG CRegistry::createKey() {
    m_lastResult = kordlls::registry::CreateWithKeySecurity(m_root, m_keyPath, &m_key);
    return m_lastResult;
}

LONG CRegistry::get(unsigned char& target) {
    DWORD size = 1;
    m_lastResult = RegQueryValueExA(m_key, m_valueName, nullptr, nullptr, &target, &size);
    return m_lastResult;
}

LONG CRegistry::get(ULONG& target) {
    DWORD size = sizeof target;
    m_lastResult = RegQueryValueExA(m_key, m_valueName, nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(&target), &size);
    return m_lastResult;
}

LONG CRegistry::get(unsigned char* buffer, ULONG size) {
    DWORD space = size;
    m_lastResult = RegQueryValueExA(m_key, m_valueName, nullptr, nullptr, buffer, &space);
    return m_lastResult;
}

LONG CRegistry::get(CString& target) {
    unsigned char buffer[kTextSpace];
    DWORD size = kTextSpace;
    m_lastResult = RegQueryValueExA(m_key, m_valueName, nullptr, nullptr, buffer, &size);
    if (m_lastResult != ERROR_SUCCESS) {
        return m_lastResult;
    }
    const void* zero = std::memchr(buffer, 0, size);
    const int length = zero == nullptr
                           ? static_cast<int>(size)
                           : static_cast<int>(static_cast<const unsigned char*>(zero) - buffer);
    target = CString(reinterpret_cast<const char*>(buffer), length);
    return ERROR_SUCCESS;
}

LONG CRegistry::getCreateFixed(void* target, const void* defaultValue, DWORD size, DWORD type) {
    if (createKey() != ERROR_SUCCESS) {
        return m_lastResult;
    }
    DWORD space = size;
    m_lastResult =
        RegQueryValueExA(m_key, m_valueName, nullptr, nullptr, static_cast<BYTE*>(target), &space);
    if (m_lastResult == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    std::memcpy(target, defaultValue, size);
    m_lastResult =
        RegSetValueExA(m_key, m_valueName, 0, type, static_cast<const BYTE*>(defaultValue), size);
    return m_lastResult;
}

LONG CRegistry::getCreate(unsigned char& target, unsigned char defaultValue) {
    return getCreateFixed(&target, &defaultValue, 1, REG_BINARY);
}

LONG CRegistry::getCreate(ULONG& target, ULONG defaultValue) {
    return getCreateFixed(&target, &defaultValue, sizeof defaultValue, REG_DWORD);
}

LONG CRegistry::getCreate(CString& target, CString defaultValue) {
    if (get(target) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    target = defaultValue;
    return setCreateExSZ(defaultValue, REG_EXPAND_SZ);
}

LONG CRegistry::setCreate(unsigned char value) {
    return setCreateBinary(&value, 1);
}

LONG CRegistry::setCreate(ULONG value) {
    if (createKey() != ERROR_SUCCESS) {
        return m_lastResult;
    }
    m_lastResult = RegSetValueExA(m_key, m_valueName, 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&value), sizeof value);
    return m_lastResult;
}

LONG CRegistry::get(unsigned long& target) {
    ULONG stored = 0;
    if (get(stored) == ERROR_SUCCESS) {
        target = stored;
    }
    return m_lastResult;
}

LONG CRegistry::getCreate(unsigned long& target, unsigned long defaultValue) {
    if (defaultValue > std::numeric_limits<ULONG>::max()) {
        m_lastResult = ERROR_INVALID_PARAMETER;
        return m_lastResult;
    }
    ULONG stored = 0;
    if (getCreate(stored, static_cast<ULONG>(defaultValue)) == ERROR_SUCCESS) {
        target = stored;
    }
    return m_lastResult;
}

LONG CRegistry::setCreate(unsigned long value) {
    if (value > std::numeric_limits<ULONG>::max()) {
        m_lastResult = ERROR_INVALID_PARAMETER;
        return m_lastResult;
    }
    return setCreate(static_cast<ULONG>(value));
}

LONG CRegistry::setCreateExSZ(CString text, ULONG type) {
    if (createKey() != ERROR_SUCCESS) {
        return m_lastResult;
    }
    m_lastResult = RegSetValueExA(m_key, m_valueName, 0, type,
                                  reinterpret_cast<const BYTE*>(static_cast<const char*>(text)),
                                  static_cast<DWORD>(text.GetLength()) + 1);
    return m_lastResult;
}

LONG CRegistry::setCreateBinary(unsigned char* bytes, ULONG count) {
    if (createKey() != ERROR_SUCCESS) {
        return m_lastResult;
    }
    m_lastResult = RegSetValueExA(m_key, m_valueName, 0, REG_BINARY, bytes, count);
    return m_lastResult;
}

LONG CRegistry::DeleteEntry() {
    if (!isKeyOpen()) {
        return ERROR_SUCCESS;
    }
    return RegDeleteValueA(m_key, m_valueName);
}
