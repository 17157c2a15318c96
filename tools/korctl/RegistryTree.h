// The registry as korctl's reg subcommand sees it: key paths with their roots by Windows
// name, whole keys with their values, walks of a tree, and the import of a .reg document.
// Keys korctl creates get the module's key security (CVLKeySecurity), as the module's own
// keys do.
#pragma once

#include <kordlls/kordlls.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/korctl/RegFile.h"

namespace korctl::registry {

struct Path {
    HKEY root = nullptr;
    std::string rootName;  // the full Windows name, HKEY_LOCAL_MACHINE
    std::string sub;       // below the root, "" for the root itself
    std::string Full() const { return sub.empty() ? rootName : rootName + "\\" + sub; }
};

// "HKLM\\A\\B", "HKEY_LOCAL_MACHINE\\A\\B" (roots without regard to case, '/' not a
// separator); std::invalid_argument naming what is wrong: an unknown root, an empty level,
// a level longer than 255 characters.
Path ParsePath(const std::string& text);

// The Windows error code in words: "access denied (error 5)".
std::string ErrorText(LONG code);

// An open key, closed when it goes (roots are never closed).
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey();
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // 0 or the registry's code.
    LONG Open(const Path& path, REGSAM access);
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool owned_ = false;
};

// The values of an open key in the registry's order; subkey names sorted as the registry
// lists them. Failure (with the key's path) on any error but the end of the list.
std::vector<regfile::Value> ReadValues(HKEY key, const std::string& where);
std::vector<std::string> ReadSubKeys(HKEY key, const std::string& where);

// Every key from path down, depth first, parents before children, subkeys in the
// registry's order; Failure when a key cannot be read. A missing path is a Failure too.
void Walk(const Path& path, const std::function<void(const regfile::Key&)>& visit);

// The number of keys below path (not counting it).
size_t CountBelow(const Path& path);

// Applies document as one change: ParseError for a fault found before anything changes
// (unknown root, bad name); when a change fails midway, every change made before it is
// undone and Failure says what failed (and what could not be undone, if anything).
// progress is called with the number of keys applied.
void Import(const regfile::Document& document, const std::function<void(size_t)>& progress);

// Deletes the key at path and all below it through CRegKey::CascadeDelete; Failure when
// it is missing or something below cannot be deleted.
void DeleteTree(const Path& path);

}  // namespace korctl::registry
