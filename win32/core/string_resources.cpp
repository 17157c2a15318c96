#include "win32/resource.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "win32/core/entry_guard.h"
#include "win32/core/entry_points.inc"
#include "win32/errors.h"

namespace {

struct Tables {
    std::mutex lock;
    std::unordered_map<HINSTANCE, std::vector<KOR_STRING_RESOURCE>> byInstance;
};

// Never destroyed: modules withdraw their tables from their own exit code, which may run
// after this library's static objects would have been destroyed.
Tables& tables() {
    static Tables* all = new Tables;
    return *all;
}

}  // namespace

namespace unguarded {

void KorRegisterStringTable(HINSTANCE instance, const KOR_STRING_RESOURCE* entries, size_t count) {
    std::vector<KOR_STRING_RESOURCE> table(entries, entries + (entries != nullptr ? count : 0));
    std::sort(
        table.begin(), table.end(),
        [](const KOR_STRING_RESOURCE& a, const KOR_STRING_RESOURCE& b) { return a.id < b.id; });
    Tables& all = tables();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byInstance[instance] = std::move(table);
}

void KorUnregisterStringTable(HINSTANCE instance) {
    Tables& all = tables();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byInstance.erase(instance);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Tables& all = tables();
    std::lock_guard<std::mutex> guard(all.lock);
    auto table = all.byInstance.find(instance);
    if (table != all.byInstance.end()) {
        auto entry = std::lower_bound(
            table->second.begin(), table->second.end(), id,
            [](const KOR_STRING_RESOURCE& e, UINT wanted) { return e.id < wanted; });
        if (entry != table->second.end() && entry->id == id && entry->text != nullptr) {
            size_t length = std::min(std::strlen(entry->text), static_cast<size_t>(size - 1));
            std::memcpy(buffer, entry->text, length);
            buffer[length] = '\0';
            return static_cast<int>(length);
        }
    }
    buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

}  // namespace unguarded

// The exported entry points: this file's part of entry_points.inc.
KORDLLS_RESOURCE_ENTRIES(KORDLLS_GUARDED_ENTRY)
