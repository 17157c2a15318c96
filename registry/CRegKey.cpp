#include "registry/CRegKey.h"

#include <vector>

#include "registry/CVLKeySecurity.h"
#include "registry/keyhandle.h"
#include "win32/debug.h"
#include "win32/registry.h"

using kordlls::registry::NoKey;

namespace {

constexpr int kNameSpace = 1024;

// A key that is not there to delete is gone, which is what the caller wants.
LONG gone(LONG status) {
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Deletes the key name below parent and everything below it, depth first, each pass
// reading the first subkey left. The walk keeps one open handle per level and opens each
// key below the one above it, so it costs one step per key however deep the tree, and it
// keeps its levels in a list instead of on the stack. A key that cannot be opened may
// still be one the caller may delete; the first key that stays is the failure returned.
LONG deleteTree(HKEY parent, const CString& name) {
    struct Level {
        HKEY key;
        CString name;  // below the level above it
    };
    std::vector<Level> levels;
    HKEY above = parent;
    CString next = name;
    LONG status = ERROR_SUCCESS;
    while (true) {
        if (!next.IsEmpty()) {
            HKEY opened = NoKey();
            if (RegOpenKeyExA(above, next, 0, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS) {
                levels.push_back(Level{opened, next});
            } else {
                status = gone(RegDeleteKeyA(above, next));
                if (status != ERROR_SUCCESS || levels.empty()) {
                    break;
                }
            }
            next.Empty();
        }
        char child[kNameSpace];
        const LONG listed = RegEnumKeyA(levels.back().key, 0, child, sizeof child);
        if (listed == ERROR_SUCCESS) {
            above = levels.back().key;
            next = child;
            continue;
        }
        if (listed != ERROR_NO_MORE_ITEMS) {
            status = listed;
            break;
        }
        const Level done = levels.back();
        levels.pop_back();
        RegCloseKey(done.key);
        status = gone(RegDeleteKeyA(levels.empty() ? parent : levels.back().key, done.name));
        if (status != ERROR_SUCCESS || levels.empty()) {
            break;
        }
    }
    for (const Level& level : levels) {
        RegCloseKey(level.key);
    }
    return status;
}

LONG PrivateCascadeDelete(HKEY base, CString path) {
    if (path.IsEmpty()) {
        return ERROR_INVALID_PARAMETER;  // the key is base itself, which is not this object's
    }
    const int slash = path.ReverseFind('\\');
    const CString parentPath = slash < 0 ? CString() : path.Left(slash);
    const CString lastLevel = slash < 0 ? path : path.Mid(slash + 1);
    HKEY parent = base;
    if (!parentPath.IsEmpty()) {
        const LONG opened = RegOpenKeyExA(base, parentPath, 0, KEY_ALL_ACCESS, &parent);
        if (opened != ERROR_SUCCESS) {
            return gone(opened);
        }
    }
    const LONG status = deleteTree(parent, lastLevel);
    if (parent != base) {
        RegCloseKey(parent);
    }
    return status;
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
