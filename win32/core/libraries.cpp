#include "win32/dynlib.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win32/core/caseless_entry.h"
#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/core/library_search.h"
#include "win32/core/system_calls.h"
#include "win32/errors.h"

#ifndef KORDLLS_PLUGIN_DIR
#error "KORDLLS_PLUGIN_DIR names the installed plug-in folder"
#endif

namespace {

// One entry per loaded module; references mirror the dlopen references taken for it, so
// that each FreeLibrary gives back exactly one.
struct LoadedModule {
    void* dl;
    unsigned references;
    // The mapped range, so that GetProcAddress can tell the module's own symbols from
    // its dependencies' without asking the loader each time.
    uintptr_t first;
    uintptr_t end;
    // What GetProcAddress answered for each name, found or not: a loaded module's exports
    // do not change, and callers that look an entry point up at every call then pay for
    // the loader's search once.
    std::map<std::string, void*, std::less<>> exports;
    // The file, and the search keys (searchKey) that found it while it stays loaded.
    std::string path;
    std::vector<std::string> searches;
};

struct ModuleTable {
    std::mutex lock;
    std::map<HMODULE, LoadedModule> byBase;
    // A plain name searched again with the same folders finds the same loaded module:
    // a port is made for every printer, and each one's engine client loads the engine.
    std::map<std::string, HMODULE> bySearch;
};

// Never destroyed: modules may free libraries from their own exit code.
ModuleTable& table() {
    static ModuleTable* modules = new ModuleTable;
    return *modules;
}

// The file called name in folder, matched as a Windows file system would match it;
// empty when there is none, or (with the errno in *error) when the folder could not be read.
std::string findInFolder(const std::string& folder, const std::string& name, int* error) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    const std::string found = kordlls::paths::FindEntryIgnoringCase(
        dir, name, kordlls::paths::EntryKind::regularFile, error);
    return found.empty() ? found : dir + "/" + found;
}

std::string withDefaultExtension(std::string name) {
    size_t lastSlash = name.rfind('/');
    size_t component = lastSlash == std::string::npos ? 0 : lastSlash + 1;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    } else if (name.find('.', component) == std::string::npos) {
        name += ".dll";
    }
    return name;
}

// The module that named itself for the search (KorSetSearchModule); null when none has.
std::atomic<HMODULE> searchModule{nullptr};

struct ModuleFolder {
    uintptr_t address;
    std::string* folder;
};

// Finds the shared object mapped over an address; the program itself (which the loader
// lists without a name) has no folder here.
int findModuleFolder(dl_phdr_info* info, size_t, void* wanted) {
    auto* search = static_cast<ModuleFolder*>(wanted);
    const char* path = info->dlpi_name;
    const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (slash == nullptr) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const uintptr_t first = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && search->address >= first &&
            search->address < first + segment.p_memsz) {
            search->folder->assign(path, static_cast<size_t>(slash - path));
            return 1;
        }
    }
    return 0;
}

// The folder of the running program, searched as Windows searches the application's
// folder, so that a host shipping its engine beside itself gets that engine. Empty when
// the loader will not say.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t length = kordlls::os::ReadLink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
        return std::string();
    }
    const std::string_view program(path, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(program.substr(0, slash));
}

std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    if (const char* list = std::getenv("KORDLLS_DLL_PATH")) {
        std::string rest = list;
        size_t start = 0;
        while (start <= rest.size()) {
            size_t end = rest.find(':', start);
            if (end == std::string::npos) {
                end = rest.size();
            }
            if (end > start) {
                folders.push_back(rest.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    const std::string program = programFolder();
    if (!program.empty()) {
        folders.push_back(program);
    }
    std::string core;
    ModuleFolder module{reinterpret_cast<uintptr_t>(searchModule.load()), &core};
    if (module.address != 0 && dl_iterate_phdr(findModuleFolder, &module) != 0) {
        folders.push_back(core);
        // The plug-in folder sits beside the library, so an installation moved to
        // another prefix still finds its engines.
        folders.push_back(core + "/kordlls");
    }
    // $KORDLLS_PLUGIN_DIR stands for the configured folder when set, and an empty one
    // turns it off: a test of the build tree must not find an engine that was installed.
    const char* configured = std::getenv("KORDLLS_PLUGIN_DIR");
    const std::string installed = configured != nullptr ? configured : KORDLLS_PLUGIN_DIR;
    if (!installed.empty() &&
        std::find(folders.begin(), folders.end(), installed) == folders.end()) {
        folders.push_back(installed);
    }
    return folders;
}

// What decides where a plain name is found: the name and the configured folders. Empty
// for a path, which the working directory may change the meaning of.
std::string searchKey(const std::string& requested) {
    if (requested.find_first_of("/\\") != std::string::npos) {
        return std::string();
    }
    std::string key = requested;
    bool relative = false;
    for (const char* variable : {"KORDLLS_DLL_PATH", "KORDLLS_PLUGIN_DIR"}) {
        const char* value = std::getenv(variable);
        key += '\0';
        key += value == nullptr ? "\1" : value;  // unset differs from empty
        for (const char* at = value; at != nullptr && *at != '\0';) {
            relative |= *at != '/' && *at != ':';
            at = std::strchr(at, ':');
            at = at == nullptr ? nullptr : at + 1;
        }
    }
    if (relative) {
        // A folder listed relative to the working directory moves with it.
        char working[PATH_MAX];
        key += '\0';
        key += kordlls::os::GetCwd(working, sizeof working) != nullptr ? working : "";
    }
    return key;
}

// The file of a module loaded from an earlier search with the same key; empty if none.
struct Remembered {
    std::string path;
    HMODULE base = nullptr;
};

Remembered remembered(const std::string& key) {
    if (key.empty()) {
        return Remembered{};
    }
    ModuleTable& modules = table();
    std::lock_guard<std::mutex> guard(modules.lock);
    auto found = modules.bySearch.find(key);
    return found == modules.bySearch.end()
               ? Remembered{}
               : Remembered{modules.byBase.at(found->second).path, found->second};
}

// One more reference to a module of the table that dlopen handed back again: its base and
// range are known, so the loader's lists need not be walked.
bool countAgain(HMODULE base, void* dl) {
    ModuleTable& modules = table();
    std::lock_guard<std::mutex> guard(modules.lock);
    auto loaded = modules.byBase.find(base);
    if (loaded == modules.byBase.end() || loaded->second.dl != dl) {
        return false;
    }
    loaded->second.references++;
    return true;
}

// The file LoadLibraryA loads for requested; empty when there is none, or (with the errno
// in *error) when a folder on the search could not be read, which ends the search rather
// than load a library from a later folder.
std::string resolve(const std::string& requested, int* error) {
    std::string name = withDefaultExtension(requested);
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    size_t lastSlash = name.rfind('/');
    if (lastSlash != std::string::npos) {
        return findInFolder(lastSlash == 0 ? "/" : name.substr(0, lastSlash),
                            name.substr(lastSlash + 1), error);
    }
    for (const std::string& folder : searchFolders()) {
        std::string found = findInFolder(folder, name, error);
        if (!found.empty() || *error != 0) {
            return found;
        }
    }
    return std::string();
}

struct MappedRange {
    const link_map* map;
    uintptr_t first = UINTPTR_MAX;
    uintptr_t end = 0;
};

int findRange(dl_phdr_info* info, size_t, void* wanted) {
    auto* range = static_cast<MappedRange*>(wanted);
    if (info->dlpi_addr != range->map->l_addr ||
        std::strcmp(info->dlpi_name, range->map->l_name) != 0) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD) {
            range->first = std::min<uintptr_t>(range->first, info->dlpi_addr + segment.p_vaddr);
            range->end = std::max<uintptr_t>(range->end,
                                             info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
        }
    }
    return 1;
}

MappedRange rangeOf(void* dl) {
    link_map* map = nullptr;
    MappedRange range{nullptr};
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        range.map = map;
        dl_iterate_phdr(findRange, &range);
    }
    return range;
}

HMODULE baseOf(void* dl) {
    link_map* map = nullptr;
    Dl_info info{};
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || dladdr(map->l_ld, &info) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

// A dlopen handle for module: ours when we loaded it, or a passing one for any other
// mapped object (whose name the loader knows). Null when module is no module at all.
struct OpenModule {
    void* dl = nullptr;
    bool passing = false;
    uintptr_t first = 0;
    uintptr_t end = 0;
};

OpenModule openHandle(HMODULE module) {
    OpenModule open;
    ModuleTable& modules = table();
    {
        std::lock_guard<std::mutex> guard(modules.lock);
        auto loaded = modules.byBase.find(module);
        if (loaded != modules.byBase.end()) {
            open.dl = loaded->second.dl;
            open.first = loaded->second.first;
            open.end = loaded->second.end;
            return open;
        }
    }
    Dl_info info{};
    if (module == nullptr || dladdr(module, &info) == 0 || info.dli_fbase != module) {
        return open;
    }
    open.passing = true;
    open.dl = kordlls::os::DlOpen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    return open;
}

bool ownedBy(const OpenModule& open, HMODULE module, void* symbol) {
    if (!open.passing) {
        auto at = reinterpret_cast<uintptr_t>(symbol);
        return at >= open.first && at < open.end;
    }
    Dl_info owner{};
    return dladdr(symbol, &owner) != 0 && owner.dli_fbase == module;
}

// The remembered answer for name in a module of the table; false when there is none.
bool rememberedExport(HMODULE module, std::string_view name, void** symbol) {
    ModuleTable& modules = table();
    std::lock_guard<std::mutex> guard(modules.lock);
    auto loaded = modules.byBase.find(module);
    if (loaded == modules.byBase.end()) {
        return false;
    }
    auto known = loaded->second.exports.find(name);
    if (known == loaded->second.exports.end()) {
        return false;
    }
    *symbol = known->second;
    return true;
}

void rememberExport(HMODULE module, void* dl, std::string_view name, void* symbol) {
    ModuleTable& modules = table();
    std::lock_guard<std::mutex> guard(modules.lock);
    auto loaded = modules.byBase.find(module);
    // The module may have been freed, and another loaded at its address, meanwhile.
    if (loaded != modules.byBase.end() && loaded->second.dl == dl) {
        loaded->second.exports.emplace(name, symbol);
    }
}

}  // namespace

namespace unguarded {

BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleNameOrAddress, HMODULE* module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || moduleNameOrAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    if (dladdr(moduleNameOrAddress, &info) == 0 || info.dli_fbase == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 && info.dli_fname != nullptr) {
        kordlls::os::DlOpen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
    *module = static_cast<HMODULE>(info.dli_fbase);
    return TRUE;
}

// Besides the codes dynlib.h lists, a name whose last component is longer than the 255
// bytes of a file name (a name without a dot: 252 characters or more, with ".dll") fails
// with ERROR_FILENAME_EXCED_RANGE (206), the code of the ENAMETOOLONG the search meets.
HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string key = searchKey(fileName);
    int error = 0;
    const Remembered known = remembered(key);
    std::string path = known.path;
    if (path.empty()) {
        path = resolve(fileName, &error);
    }
    if (path.empty()) {
        SetLastError(error != 0 ? kordlls::os::ErrorFromErrno(error) : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Outside the lock: the library's constructors may load or free libraries themselves.
    void* dl = kordlls::os::DlOpen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl != nullptr && known.base != nullptr && countAgain(known.base, dl)) {
        return known.base;
    }
    HMODULE base = dl != nullptr ? baseOf(dl) : nullptr;
    if (base == nullptr) {
        if (dl != nullptr) {
            kordlls::os::DlClose(dl);
        }
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    MappedRange range = rangeOf(dl);
    ModuleTable& modules = table();
    std::lock_guard<std::mutex> guard(modules.lock);
    LoadedModule& entry = modules.byBase[base];
    entry.dl = dl;
    entry.references++;
    entry.first = range.first;
    entry.end = range.end;
    entry.path = path;
    if (!key.empty() && modules.bySearch.emplace(key, base).second) {
        entry.searches.push_back(key);
    }
    return base;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    const bool byName = reinterpret_cast<uintptr_t>(procName) >= 0x10000;
    void* remembered = nullptr;
    if (byName && rememberedExport(module, procName, &remembered)) {
        if (remembered == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
        }
        return reinterpret_cast<FARPROC>(remembered);
    }
    OpenModule open = openHandle(module);
    if (open.dl == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = nullptr;
    if (byName) {
        symbol = kordlls::os::DlSym(open.dl, procName);
        if (symbol != nullptr && !ownedBy(open, module, symbol)) {
            symbol = nullptr;
        }
    }
    if (open.passing) {
        kordlls::os::DlClose(open.dl);
    } else if (byName) {
        rememberExport(module, open.dl, procName, symbol);
    }
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    void* dl = nullptr;
    {
        ModuleTable& modules = table();
        std::lock_guard<std::mutex> guard(modules.lock);
        auto loaded = modules.byBase.find(module);
        if (loaded == modules.byBase.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        dl = loaded->second.dl;
        if (--loaded->second.references == 0) {
            for (const std::string& key : loaded->second.searches) {
                modules.bySearch.erase(key);
            }
            modules.byBase.erase(loaded);
        }
    }
    kordlls::os::DlClose(dl);
    return TRUE;
}

DWORD KorGetDllSearchPath(LPSTR buffer, DWORD size) {
    std::string list;
    for (const std::string& folder : searchFolders()) {
        list += (list.empty() ? "" : ":") + folder;
    }
    if (buffer != nullptr && size > 0) {
        size_t copied = std::min<size_t>(list.size(), size - 1);
        std::memcpy(buffer, list.data(), copied);
        buffer[copied] = '\0';
    }
    return static_cast<DWORD>(list.size());
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_LIBRARY_ENTRIES(KORDLLS_GUARDED_ENTRY)

// Not guarded: it cannot throw.
extern "C" void KorSetSearchModule(HMODULE module) {
    searchModule.store(module);
}
