#include "tools/korctl/RegistryTree.h"

#include <cctype>
#include <iterator>
#include <set>
#include <stdexcept>

#include "tools/korctl/Common.h"

namespace korctl::registry {
namespace {

struct RootName {
    const char* full;
    const char* shortName;
    HKEY key;
};

const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

const size_t kMaxLevel = 255;
const size_t kMaxValueName = 16383;

bool SameNoCase(const std::string& a, const char* b) {
    std::string upper;
    for (char c : a) {
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper == b;
}

[[noreturn]] void Fail(const std::string& what, LONG code) {
    throw Failure(what + ": " + ErrorText(code));
}

// Whether the key exists; Failure when that cannot be told.
bool Exists(const Path& path) {
    OpenKey key;
    LONG result = key.Open(path, KEY_READ);
    if (result != 0 && result != ERROR_FILE_NOT_FOUND) {
        Fail("opening " + path.Full() + " failed", result);
    }
    return result == 0;
}

// The keys an import has found or made, so that the many keys of a file below one
// parent do not each look up every level above them again.
class KnownKeys {
public:
    bool Has(const Path& path) const { return path.sub.empty() || keys_.count(KeyOf(path)) != 0; }
    // path and every level above it.
    void Add(const Path& path) {
        for (size_t at = 0; at != std::string::npos;) {
            at = path.sub.find('\\', at == 0 ? 0 : at + 1);
            Path level = path;
            level.sub = path.sub.substr(0, at);
            keys_.insert(KeyOf(level));
        }
    }
    // path and everything below it.
    void Forget(const Path& path) {
        std::string key = KeyOf(path);
        keys_.erase(key);
        // The keys below sort together after key + "\\" (names such as "A B" may sort
        // between "A" and "A\\B", so not from key itself).
        std::string below = key + "\\";
        auto first = keys_.lower_bound(below);
        auto end = first;
        while (end != keys_.end() && end->compare(0, below.size(), below) == 0) {
            ++end;
        }
        keys_.erase(first, end);
    }

private:
    static std::string KeyOf(const Path& path) {
        std::string key = path.rootName + "\\";
        for (char c : path.sub) {
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return key;
    }
    std::set<std::string> keys_;
};

bool Exists(const Path& path, const KnownKeys& known) {
    return known.Has(path) || Exists(path);
}

// The highest level of path that does not exist yet (path itself at most).
Path FirstMissing(const Path& path, const KnownKeys& known) {
    Path prefix = path;
    size_t at = 0;
    while (true) {
        size_t slash = path.sub.find('\\', at);
        prefix.sub = path.sub.substr(0, slash);
        if (!Exists(prefix, known) || slash == std::string::npos) {
            return prefix;
        }
        at = slash + 1;
    }
}

void CreateWithValues(const regfile::Key& key, CVLKeySecurity& security) {
    Path path = ParsePath(key.path);
    HKEY handle = nullptr;
    LONG result = RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, security.GetKeySecurity(), &handle, nullptr);
    if (result != 0) {
        Fail("creating " + key.path + " failed", result);
    }
    for (const regfile::Value& value : key.values) {
        result = RegSetValueExA(handle, value.name.c_str(), 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size()));
        if (result != 0) {
            break;
        }
    }
    if (handle != path.root) {
        RegCloseKey(handle);
    }
    if (result != 0) {
        Fail("writing a value of " + key.path + " failed", result);
    }
}

// What one import did, in order, to be undone in reverse when a later step fails.
class Journal {
public:
    void Add(std::string what, std::function<void()> undo) {
        steps_.push_back({std::move(what), std::move(undo)});
    }
    // Undoes every step; the steps that could not be undone, in words.
    std::string Undo() {
        std::string failed;
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            try {
                step->undo();
            } catch (const std::exception& error) {
                failed += (failed.empty() ? "" : "; ") + step->what + ": " + error.what();
            }
        }
        steps_.clear();
        return failed;
    }

private:
    struct Step {
        std::string what;
        std::function<void()> undo;
    };
    std::vector<Step> steps_;
};

struct OldValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
};

OldValue ReadOld(HKEY key, const std::string& name, const std::string& where) {
    OldValue old;
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name.c_str(), nullptr, &old.type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) {
        return old;
    }
    old.data.resize(size);
    if (result == 0) {
        result = RegQueryValueExA(key, name.c_str(), nullptr, &old.type, old.data.data(), &size);
    }
    if (result != 0) {
        Fail("reading value '" + name + "' of " + where + " failed", result);
    }
    old.data.resize(size);
    old.present = true;
    return old;
}

void Restore(const Path& path, const std::string& name, const OldValue& old) {
    OpenKey key;
    LONG result = key.Open(path, KEY_ALL_ACCESS);
    if (result == 0) {
        result = old.present ? RegSetValueExA(key.get(), name.c_str(), 0, old.type, old.data.data(),
                                              static_cast<DWORD>(old.data.size()))
                             : RegDeleteValueA(key.get(), name.c_str());
    }
    if (result != 0 && !(result == ERROR_FILE_NOT_FOUND && !old.present)) {
        Fail("restoring value '" + name + "' of " + path.Full() + " failed", result);
    }
}

void ApplyKey(const regfile::Key& block, CVLKeySecurity& security, Journal& journal,
              KnownKeys& known) {
    Path path = ParsePath(block.path);
    if (block.remove) {
        if (!Exists(path, known)) {
            return;
        }
        auto saved = std::make_shared<std::vector<regfile::Key>>();
        Walk(path, [&saved](const regfile::Key& key) { saved->push_back(key); });
        // Journalled first: a cascade that stops midway has already deleted some keys.
        journal.Add("recreating " + path.Full(), [saved, &security] {
            for (const regfile::Key& key : *saved) {
                CreateWithValues(key, security);
            }
        });
        known.Forget(path);
        DeleteTree(path);
        return;
    }
    bool existed = Exists(path, known);
    if (!existed) {
        Path created = FirstMissing(path, known);
        // Journalled before the create, which may fail having made nothing.
        journal.Add("deleting " + created.Full(), [created] {
            if (Exists(created)) {
                DeleteTree(created);
            }
        });
    }
    HKEY handle = nullptr;
    LONG result = RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, security.GetKeySecurity(), &handle, nullptr);
    if (result != 0) {
        Fail("creating " + path.Full() + " failed", result);
    }
    known.Add(path);
    struct Closer {
        HKEY key;
        HKEY root;
        ~Closer() {
            if (key != root) {
                RegCloseKey(key);
            }
        }
    } closer{handle, path.root};
    for (const regfile::Value& value : block.values) {
        if (existed) {
            OldValue old = ReadOld(handle, value.name, path.Full());
            if (value.remove && !old.present) {
                continue;
            }
            journal.Add("restoring value '" + value.name + "' of " + path.Full(),
                        [path, name = value.name, old] { Restore(path, name, old); });
        }
        result = value.remove
                     ? RegDeleteValueA(handle, value.name.c_str())
                     : RegSetValueExA(handle, value.name.c_str(), 0, value.type, value.data.data(),
                                      static_cast<DWORD>(value.data.size()));
        if (result == ERROR_FILE_NOT_FOUND && value.remove) {
            continue;
        }
        if (result != 0) {
            throw regfile::ParseError(value.line, (value.remove ? "deleting" : "writing") +
                                                      std::string(" value '") + value.name +
                                                      "' of " + path.Full() +
                                                      " failed: " + ErrorText(result));
        }
    }
}

}  // namespace

Path ParsePath(const std::string& text) {
    size_t slash = text.find('\\');
    std::string rootText = text.substr(0, slash);
    Path path;
    for (const RootName& root : kRoots) {
        if (SameNoCase(rootText, root.full) || SameNoCase(rootText, root.shortName)) {
            path.root = root.key;
            path.rootName = root.full;
        }
    }
    if (path.root == nullptr) {
        throw std::invalid_argument("'" + rootText +
                                    "' is no root key (HKEY_LOCAL_MACHINE or HKLM, "
                                    "HKEY_CURRENT_USER or HKCU, HKEY_CLASSES_ROOT or HKCR, "
                                    "HKEY_USERS or HKU)");
    }
    if (slash == std::string::npos) {
        return path;
    }
    path.sub = text.substr(slash + 1);
    // A trailing backslash names the same key, as the registry editor takes it.
    if (!path.sub.empty() && path.sub.back() == '\\') {
        path.sub.pop_back();
    }
    for (size_t at = 0; at <= path.sub.size();) {
        size_t end = path.sub.find('\\', at);
        size_t length = (end == std::string::npos ? path.sub.size() : end) - at;
        if (length == 0) {
            throw std::invalid_argument("'" + text + "' has an empty key name in it");
        }
        if (length > kMaxLevel) {
            throw std::invalid_argument("'" + text + "' has a key name longer than 255 characters");
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return path;
}

std::string ErrorText(LONG code) {
    struct Words {
        LONG code;
        const char* words;
    };
    static const Words kWords[] = {
        {ERROR_FILE_NOT_FOUND, "not found"},       {ERROR_ACCESS_DENIED, "access denied"},
        {ERROR_INVALID_HANDLE, "invalid handle"},  {ERROR_NOT_ENOUGH_MEMORY, "out of memory"},
        {ERROR_OUTOFMEMORY, "out of memory"},      {ERROR_INVALID_PARAMETER, "invalid parameter"},
        {ERROR_MORE_DATA, "more data than space"}, {ERROR_NO_MORE_ITEMS, "no more items"},
        {1016, "the registry store failed"},       {1018, "the key was deleted meanwhile"},
        {1307, "an owner that may not be given"},  {1338, "a malformed security descriptor"},
    };
    std::string number = "error " + std::to_string(code);
    for (const Words& entry : kWords) {
        if (entry.code == code) {
            return std::string(entry.words) + " (" + number + ")";
        }
    }
    return number;
}

OpenKey::~OpenKey() {
    if (owned_) {
        RegCloseKey(key_);
    }
}

LONG OpenKey::Open(const Path& path, REGSAM access) {
    if (path.sub.empty()) {
        key_ = path.root;
        owned_ = false;
        return 0;
    }
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(path.root, path.sub.c_str(), 0, access, &key);
    if (result == 0) {
        key_ = key;
        owned_ = true;
    }
    return result;
}

std::vector<regfile::Value> ReadValues(HKEY key, const std::string& where) {
    // Buffers for the longest name and a data size that grows when a value needs more:
    // no size query first, as each registry call costs a read of the store.
    std::vector<regfile::Value> values;
    std::vector<char> name(kMaxValueName + 1);
    std::vector<unsigned char> data(4096);
    for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        LONG result =
            RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (result == ERROR_MORE_DATA) {
            data.resize(std::max<size_t>(size, data.size() * 2));
            continue;
        }
        if (result == ERROR_NO_MORE_ITEMS) {
            return values;
        }
        if (result != 0) {
            Fail("reading the values of " + where + " failed", result);
        }
        regfile::Value value;
        value.name.assign(name.data(), nameLength);
        value.type = type;
        value.data.assign(data.begin(), data.begin() + size);
        values.push_back(std::move(value));
        ++index;
    }
}

std::vector<std::string> ReadSubKeys(HKEY key, const std::string& where) {
    std::vector<std::string> names;
    char name[kMaxLevel + 1];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        LONG result = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        if (result != 0) {
            Fail("listing the subkeys of " + where + " failed", result);
        }
        names.emplace_back(name, length);
    }
}

void Walk(const Path& path, const std::function<void(const regfile::Key&)>& visit) {
    std::vector<std::string> below;
    {
        OpenKey key;
        LONG result = key.Open(path, KEY_READ);
        if (result != 0) {
            Fail("opening " + path.Full() + " failed", result);
        }
        regfile::Key block;
        block.path = path.Full();
        block.values = ReadValues(key.get(), block.path);
        visit(block);
        below = ReadSubKeys(key.get(), block.path);
    }
    for (const std::string& name : below) {
        Path child = path;
        child.sub = path.sub.empty() ? name : path.sub + "\\" + name;
        Walk(child, visit);
    }
}

size_t CountBelow(const Path& path) {
    size_t count = 0;
    Walk(path, [&count](const regfile::Key&) { ++count; });
    return count - 1;
}

void Import(const regfile::Document& document, const std::function<void(size_t)>& progress) {
    for (const regfile::Key& key : document.keys) {
        try {
            ParsePath(key.path);
        } catch (const std::invalid_argument& error) {
            throw regfile::ParseError(key.line, error.what());
        }
        for (const regfile::Value& value : key.values) {
            if (value.name.size() > kMaxValueName) {
                throw regfile::ParseError(value.line, "a value name longer than 16383 characters");
            }
        }
    }
    CVLKeySecurity security;
    Journal journal;
    KnownKeys known;
    size_t done = 0;
    for (const regfile::Key& key : document.keys) {
        try {
            ApplyKey(key, security, journal, known);
        } catch (const std::exception& error) {
            const auto* located = dynamic_cast<const regfile::ParseError*>(&error);
            std::string undone = journal.Undo();
            std::string outcome = undone.empty()
                                      ? "; nothing was changed"
                                      : "; undoing the changes before it failed: " + undone;
            throw regfile::ParseError(located != nullptr ? located->line : key.line,
                                      error.what() + outcome);
        }
        progress(++done);
    }
}

void DeleteTree(const Path& path) {
    if (path.sub.empty()) {
        throw Failure("a root key cannot be deleted");
    }
    if (!Exists(path)) {
        throw Failure("no key " + path.Full());
    }
    CRegKey key(path.sub.c_str(), path.root);
    LONG result = key.CascadeDelete();
    if (result != 0) {
        Fail("deleting " + path.Full() + " failed", result);
    }
}

}  // namespace korctl::registry
