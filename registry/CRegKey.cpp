#include "registry/CRegKey.h"

#include "win32/debug.h"
#include "win32/registry.h"
#include "registry/CVLKeySecurity.h"
#include "registry/keyhandle.h"

using kordlls::registry::NoKey;

namespace {

constexpr int kNameSpace = 1024;

// Deletes path below base and everything below it, depth first, each pass reading the
// first subkey left. Every pass deletes one subkey or returns the failure that kept it,
// so the loop ends even below a key that may not be deleted.
LONG PrivateCascadeDelete(HKEY base, CString path) {
    while (true) {
        CRegKey key(path, base);
        CString name;
        if (key.Next(name) != ERROR_SUCCESS) {
            break;
        }
        CString subPath;
        subPath.Format("%s\\%s", static_cast<const char*>(path), static_cast<const char*>(name));
        const LONG status = PrivateCascadeDelete(base, subPath);
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    const int slash = path.ReverseFind('\\');
    const CString parentPath = slash < 0 ? CString() : path.Left(slash);
    const CString lastLevel = slash < 0 ? path : path.Mid(slash + 1);
    CRegKey parent(parentPath, base);
    if (!parent.isKeyOpen()) {
        return parent.GetLastResult();
    }
    const LONG status = parent.DeleteKey(lastLevel);
    // A key that was not there to delete is gone, which is what the caller wants.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

}  // namespace

CRegKey::CRegKey(CString keyPath, HKEY root)
    : m_keyPath(keyPath), m_key(NoKey()), m_lastResult(0), m_index(0), m_root(root) {
    HKEY opened = NoKey();
    m_lastResult = RegOpenKeyExA(m_root, m_keyPath, 0, KEY_ALL_ACCESS, &opened);
    if (m_lastResult == ERROR_SUCCESS) {
        m_key = opened;
    } else {
        CreateKey();
    }
}

CRegKey::CRegKey(const CRegKey& other)
    : m_keyPath(other.m_keyPath),
      m_key(kordlls::registry::DuplicateKey(other.m_key)),
      m_lastResult(other.m_lastResult),
      m_index(other.m_index),
      m_root(other.m_root) {}

CRegKey::~CRegKey() {
    closeKey();
}

CRegKey& CRegKey::operator=(const CRegKey& other) {
    if (this != &other) {
        closeKey();
        m_keyPath = other.m_keyPath;
        m_key = kordlls::registry::DuplicateKey(other.m_key);
        m_lastResult = other.m_lastResult;
        m_index = other.m_index;
        m_root = other.m_root;
    }
    return *this;
}

void CRegKey::closeKey() {
    if (m_key != NoKey()) {
        RegCloseKey(m_key);
        m_key = NoKey();
    }
}

int CRegKey::isKeyOpen() const {
    return m_key != NoKey() ? 1 : 0;
}

LONG CRegKey::CreateKey() {
    m_lastResult = kordlls::registry::CreateWithKeySecurity(m_root, m_keyPath, &m_key);
    return m_lastResult;
}

LONG CRegKey::Next(CString& name) {
    char* buffer = name.GetBuffer(kNameSpace);
    const LONG status = RegEnumKeyA(m_key, m_index, buffer, kNameSpace);
    ++m_index;
    m_lastResult = status;
    name.ReleaseBuffer(-1);
    return status;
}

LONG CRegKey::ResetSecurity() {
    CVLKeySecurity security;
    m_lastResult = RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, security.GetSD());
    if (m_lastResult != ERROR_SUCCESS) {
        CString text;
        text.Format(" RegSetKeySecurity rc = %li", m_lastResult);
        OutputDebugStringA(text);
    }
    return m_lastResult;
}

LONG CRegKey::DeleteKey(CString subKey) {
    if (!isKeyOpen()) {
        return ERROR_SUCCESS;
    }
    return RegDeleteKeyA(m_key, subKey);
}

LONG CRegKey::CascadeDelete() {
    return PrivateCascadeDelete(m_root, m_keyPath);
}
