#include "features/CTypeFeatures.h"

#include <cstring>
#include <vector>

#include "log/CLogIt.h"
#include "win32/profile.h"

namespace {

constexpr DWORD kNamesSize = 4096;
constexpr DWORD kValueSize = 1023;

// The names of the section's keys, or of the file's sections for a null section, each
// zero-ended and the list ended by an empty name; the length of the list as the profile
// function gives it, 0 when there is none.
DWORD readNames(const char* section, const char* file, std::vector<char>& block) {
    DWORD size = kNamesSize;
    for (;;) {
        block.assign(size + 1, 0);
        DWORD length = GetPrivateProfileStringA(section, nullptr, "", block.data(), size, file);
        // A list that did not fit comes back as size - 2, its last name possibly cut.
        if (length + 2 != size) {
            return length;
        }
        size *= 2;
    }
}

void refuse(const CString& what) {
    logMsg.log(CString("CTypeFeatures::CTypeFeatures - skipped ") + what +
               ": a list entry cannot hold ';'");
}

}  // namespace

CTypeFeatures::CTypeFeatures(const char* fileName, const char* sectionName)
    : m_SectionName(sectionName), m_FileName(fileName), m_Count(0) {
    std::vector<char> block;
    if (readNames(sectionName, m_FileName, block) == 0) {
        logMsg.log("CTypeFeatures::CTypeFeatures - INI entry but no data !");
        return;
    }
    CString list;
    char value[kValueSize];
    for (const char* name = block.data(); *name != 0; name += std::strlen(name) + 1) {
        if (std::strchr(name, ';') != nullptr) {
            refuse(CString(sectionName == nullptr ? "the section \"" : "the key \"") + name + "\"");
            continue;
        }
        if (sectionName == nullptr) {
            list += name;
        } else {
            GetPrivateProfileStringA(sectionName, name, "", value, kValueSize, m_FileName);
            if (std::strchr(value, ';') != nullptr) {
                refuse(CString("the value of key \"") + name + "\"");
                continue;
            }
            list += name;
            list += "=";
            list += value;
        }
        list += ";";
        ++m_Count;
    }
    CStrSemiKeys::operator=(static_cast<const char*>(list));
}

CTypeFeatures::CTypeFeatures(const CTypeFeatures& other)
    : CStrSemiKeys(other),
      m_SectionName(other.m_SectionName),
      m_FileName(other.m_FileName),
      m_Count(other.m_Count) {}

CTypeFeatures& CTypeFeatures::operator=(const CTypeFeatures& other) {
    CStrSemiKeys::operator=(other);
    m_SectionName = other.m_SectionName;
    m_FileName = other.m_FileName;
    m_Count = other.m_Count;
    return *this;
}

CStrSemiKeys& CTypeFeatures::operator=(const char* text) {
    return CStrSemiKeys::operator=(text);
}

CTypeFeatures::~CTypeFeatures() = default;

ULONG CTypeFeatures::howMany() const {
    return m_Count;
}

void CTypeFeatures::remove(CString name) {
    if (name.IsEmpty()) {
        if (m_SectionName.IsEmpty()) {
            logMsg.log("CTypeFeatures::remove - no section name: the file is left alone");
            return;
        }
        name = m_SectionName;
    }
    WritePrivateProfileStringA(name, nullptr, nullptr, m_FileName);
}

int CTypeFeatures::flushToDisk() {
    if (m_SectionName.IsEmpty()) {
        logMsg.log("CTypeFeatures::flushToDisk - no section name: the file is left alone");
        return 1;
    }
    if (!WritePrivateProfileStringA(m_SectionName, nullptr, nullptr, m_FileName)) {
        logMsg.log(" PrfWriteProfileString failed to clear keys.");
    }
    reset();
    while (more()) {
        CString entry = next();
        CString key;
        CString value;
        const int equals = entry.Find('=');
        if (equals < 0) {
            key = entry;
        } else {
            key = entry.Left(equals);
            value = entry.Mid(equals + 1);
        }
        if (key.IsEmpty()) {
            continue;
        }
        if (!WritePrivateProfileStringA(m_SectionName, key, value, m_FileName)) {
            logMsg.log(" PrfWriteProfileString failed (group, key & value follow:");
            logMsg.log(m_SectionName);
            logMsg.log(key);
            logMsg.log(value);
        }
    }
    return 1;
}
