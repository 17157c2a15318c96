#include "win32/profile.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/Trim.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/errors.h"
#include "win32/profile/file_cache.h"
#include "win32/profile/parsed_file.h"
#include "win32/profile/profile_path.h"
#include "win32/profile/rewrite.h"
#include "win32/profile/text_edit.h"

namespace profile = kordlls::profile;
using profile::ProfileFile;

namespace {

// The file as it is now; null with the code when it cannot be read. A remembered path
// that leads nowhere is asked for afresh, since folders may have appeared since.
std::shared_ptr<const ProfileFile> load(LPCSTR fileName, DWORD* error) {
    bool remembered = false;
    const std::string path = profile::ProfilePath(fileName, false, error, &remembered);
    if (*error != ERROR_SUCCESS) {
        return nullptr;
    }
    auto file = profile::Load(path, error);
    if (file == nullptr && remembered &&
        (*error == ERROR_FILE_NOT_FOUND || *error == ERROR_PATH_NOT_FOUND)) {
        const std::string again = profile::ProfilePath(fileName, true, error);
        if (*error == ERROR_SUCCESS) {
            file = profile::Load(again, error);
        }
    }
    return file;
}

// A result cut to its buffer says so, unless the file itself was missing or unreadable.
void cut(DWORD* error) {
    if (*error == ERROR_SUCCESS) {
        *error = ERROR_MORE_DATA;
    }
}

// A value into a buffer of size bytes (size > 0): cut and zero-ended at size - 1.
DWORD copyValue(std::string_view value, LPSTR out, DWORD size, DWORD* error) {
    if (value.size() < size) {
        // An empty view may have no data at all, which memcpy must not be given.
        if (!value.empty()) {
            std::memcpy(out, value.data(), value.size());
        }
        out[value.size()] = '\0';
        return static_cast<DWORD>(value.size());
    }
    std::memcpy(out, value.data(), size - 1);
    out[size - 1] = '\0';
    cut(error);
    return size - 1;
}

// Names, each ended by its zero byte in list, into a buffer of size bytes (size > 0),
// with the final zero; an empty list is two zeros where there is room, so that a caller
// walking it stops at once. Too long, the list is cut and ends with two zeros at size - 2
// and size - 1, and the result is size - 2.
DWORD copyList(const std::string& list, LPSTR out, DWORD size, DWORD* error) {
    if (list.size() < size) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        if (list.empty() && size > 1) {
            out[1] = '\0';
        }
        return static_cast<DWORD>(list.size());
    }
    cut(error);
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

// A name ends the list where it is empty, so empty names are left out.
void appendName(std::string* list, std::string_view name) {
    if (!name.empty()) {
        list->append(name).append(1, '\0');
    }
}

std::string sectionNames(const ProfileFile& file) {
    std::string list;
    for (const ProfileFile::Section& section : file.sections()) {
        if (section.header != ProfileFile::kNoLine) {
            appendName(&list, section.name);
        }
    }
    return list;
}

std::string keyNames(const ProfileFile& file, std::string_view section) {
    std::string list;
    if (const ProfileFile::Section* found = file.FindSection(section)) {
        for (size_t e = found->firstEntry; e < found->endEntry; ++e) {
            appendName(&list, file.entries()[e].key);
        }
    }
    return list;
}

// Every line of the section as the file has it, trimmed, quotes kept: lines without '='
// and lines with an empty key too. Only blank lines and comments are left out.
std::string sectionLines(const ProfileFile& file, std::string_view section) {
    std::string list;
    if (const ProfileFile::Section* found = file.FindSection(section)) {
        const std::string_view text(file.text());
        for (size_t l = found->firstLine; l < found->endLine; ++l) {
            const ProfileFile::Line& line = file.lines()[l];
            const std::string_view content =
                kordlls::common::Trim(text.substr(line.begin, line.contentEnd - line.begin));
            if (!content.empty() && content.front() != ';') {
                list.append(content).append(1, '\0');
            }
        }
    }
    return list;
}

// What WritePrivateProfileStringA refuses to write, since it would not read back as
// written: a line break anywhere (it would start lines of its own), a ']' in a section
// name, a key holding '=' or starting with '[' or ';', and an empty key with a value
// (an empty key name is never looked up).
bool writable(std::string_view section, const char* key, const char* value) {
    const auto oneLine = [](std::string_view text) {
        return text.find_first_of("\r\n") == std::string_view::npos;
    };
    if (!oneLine(section) || section.find(']') != std::string_view::npos) {
        return false;
    }
    if (key != nullptr) {
        const std::string_view name = kordlls::common::Trim(key);
        if (!oneLine(name) || name.find('=') != std::string_view::npos ||
            (name.empty() && value != nullptr) ||
            (!name.empty() && (name.front() == '[' || name.front() == ';'))) {
            return false;
        }
    }
    return value == nullptr || oneLine(value);
}

// What every read shares: the arguments checked, the file loaded and the last error set
// (a missing or unreadable file's code kept). fill gets the file, null when there is
// none to read, copies the answer into the buffer and returns the result.
template <class Fill>
DWORD readInto(LPSTR returned, DWORD size, LPCSTR fileName, bool argumentsValid, Fill fill) {
    if (size == 0) {
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    if (returned == nullptr) {
        return 0;
    }
    if (!argumentsValid || fileName == nullptr) {
        returned[0] = '\0';
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        DWORD error = ERROR_SUCCESS;
        const auto file = load(fileName, &error);
        const DWORD result = fill(file.get(), &error);
        SetLastError(error);
        return result;
    } catch (const std::bad_alloc&) {
        returned[0] = '\0';
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
}

}  // namespace

namespace unguarded {

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
    return readInto(returned, size, fileName, true, [&](const ProfileFile* file, DWORD* error) {
        const auto useDefault = [&] {
            return copyValue(
                kordlls::common::TrimRight(defaultValue == nullptr ? "" : defaultValue), returned,
                size, error);
        };
        if (section == nullptr) {
            // No file has no sections: the list is empty, never the default.
            return copyList(file == nullptr ? std::string() : sectionNames(*file), returned, size,
                            error);
        }
        if (file == nullptr) {
            return useDefault();
        }
        if (key == nullptr) {
            const std::string keys = keyNames(*file, kordlls::common::Trim(section));
            return keys.empty() ? useDefault() : copyList(keys, returned, size, error);
        }
        const std::string_view name = kordlls::common::Trim(key);
        const ProfileFile::Section* found = file->FindSection(kordlls::common::Trim(section));
        const ProfileFile::Entry* entry =
            found == nullptr ? nullptr : file->FindEntry(*found, name);
        return entry != nullptr ? copyValue(entry->value, returned, size, error) : useDefault();
    });
}

DWORD GetPrivateProfileSectionNamesA(LPSTR returned, DWORD size, LPCSTR fileName) {
    return GetPrivateProfileStringA(nullptr, nullptr, nullptr, returned, size, fileName);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR returned, DWORD size, LPCSTR fileName) {
    return readInto(
        returned, size, fileName, section != nullptr, [&](const ProfileFile* file, DWORD* error) {
            const std::string lines = file != nullptr
                                          ? sectionLines(*file, kordlls::common::Trim(section))
                                          : std::string();
            return copyList(lines, returned, size, error);
        });
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (section == nullptr && key == nullptr && value == nullptr) {
        // Windows flushes its cache of the file here; every write of ours is on disk
        // already, so only the parsed copies go.
        profile::ForgetAll();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (section == nullptr) {
        // Windows answers a write without a section as it answers a missing file.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string_view name = kordlls::common::Trim(section);
    if (!writable(name, key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_SUCCESS;
    const std::string path = profile::ProfilePath(fileName, true, &error);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    error = profile::Rewrite(path, [&](const ProfileFile& file) {
        if (key == nullptr) {
            return profile::WithoutSection(file, name);
        }
        if (value == nullptr) {
            return profile::WithoutKey(file, name, kordlls::common::Trim(key));
        }
        return profile::WithValue(file, name, kordlls::common::Trim(key), value);
    });
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_PROFILE_ENTRIES(KORDLLS_GUARDED_ENTRY)
