// korctl reg: registry values and keys from the shell, and .reg files in and out. Values
// are written through CRegistry where it has the form (texts, dwords, binary) and keys
// are made through CRegKey, so they carry the module's key security; reads, listings and
// the forms CRegistry lacks (multi_sz, qword) use the registry calls beneath.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "common/AtomicFile.h"
#include "common/SmallFile.h"

#include "tools/korctl/Commands.h"
#include "tools/korctl/Progress.h"
#include "tools/korctl/RegFile.h"
#include "tools/korctl/RegistryTree.h"
#include "tools/korctl/Suggest.h"
#include "tools/korctl/Text.h"

namespace korctl {
namespace {

using nlohmann::ordered_json;
using registry::Path;

// Far above the export of any registry of this product, and small enough that a file
// named by mistake is refused before it is read into memory.
const size_t kMaxImportFile = 256u << 20;

struct TypeName {
    const char* name;
    DWORD type;
};

const TypeName kTypes[] = {
    {"none", REG_NONE},           {"sz", REG_SZ},
    {"expand_sz", REG_EXPAND_SZ}, {"binary", REG_BINARY},
    {"dword", REG_DWORD},         {"dword_big_endian", REG_DWORD_BIG_ENDIAN},
    {"link", REG_LINK},           {"multi_sz", REG_MULTI_SZ},
    {"qword", REG_QWORD},
};

std::string TypeText(DWORD type) {
    for (const TypeName& entry : kTypes) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return "type " + std::to_string(type);
}

DWORD TypeOf(const std::string& name) {
    std::vector<std::string> settable = {"sz", "expand_sz", "multi_sz", "dword", "qword", "binary"};
    for (const TypeName& entry : kTypes) {
        if (name == entry.name) {
            for (const std::string& allowed : settable) {
                if (allowed == name) {
                    return entry.type;
                }
            }
        }
    }
    throw UsageError("--type '" + name +
                     "' is not one of sz, expand_sz, multi_sz, dword, qword, "
                     "binary" +
                     DidYouMean(name, settable));
}

Path PathArgument(const std::string& text) {
    try {
        return registry::ParsePath(text);
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
}

std::string Text(const std::vector<unsigned char>& data) {
    std::string text(data.begin(), data.end());
    if (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> Strings(const std::vector<unsigned char>& data) {
    std::vector<std::string> strings;
    std::string current;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != 0) {
            current += static_cast<char>(data[i]);
            continue;
        }
        // The empty string that closes the list ends it.
        if (current.empty()) {
            break;
        }
        strings.push_back(current);
        current.clear();
    }
    if (!current.empty()) {
        strings.push_back(current);
    }
    return strings;
}

uint64_t Number(const std::vector<unsigned char>& data) {
    uint64_t number = 0;
    for (size_t i = data.size(); i-- > 0;) {
        number = number << 8 | data[i];
    }
    return number;
}

bool IsNumber(const regfile::Value& value) {
    return (value.type == REG_DWORD && value.data.size() == 4) ||
           (value.type == REG_QWORD && value.data.size() == 8);
}

ordered_json JsonData(const regfile::Value& value) {
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        return Text(value.data);
    }
    if (value.type == REG_MULTI_SZ) {
        return Strings(value.data);
    }
    if (IsNumber(value)) {
        return Number(value.data);
    }
    return Hex(value.data.data(), value.data.size());
}

ordered_json JsonValue(const regfile::Value& value) {
    return {{"name", value.name},
            {"type", TypeText(value.type)},
            {"size", value.data.size()},
            {"data", JsonData(value)}};
}

// One value with the key it is in, as reg get and reg set show it.
ordered_json JsonValue(const Path& path, const regfile::Value& value) {
    return {{"key", path.Full()},
            {"name", value.name},
            {"type", TypeText(value.type)},
            {"size", value.data.size()},
            {"data", JsonData(value)}};
}

// The data as a reader wants it: texts as they are, numbers in decimal, bytes in hex.
// limit cuts long byte lists for tables (0: no cut).
std::string DataText(const regfile::Value& value, size_t limit, const char* between) {
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        return Text(value.data);
    }
    if (value.type == REG_MULTI_SZ) {
        std::string text;
        for (const std::string& item : Strings(value.data)) {
            text += (text.empty() ? "" : between) + item;
        }
        return text;
    }
    if (IsNumber(value)) {
        return std::to_string(Number(value.data));
    }
    if (limit != 0 && value.data.size() > limit) {
        return Hex(value.data.data(), limit) + " ... (" + std::to_string(value.data.size()) +
               " bytes)";
    }
    return Hex(value.data.data(), value.data.size());
}

regfile::Value ReadOne(const Path& path, const std::string& name) {
    registry::OpenKey key;
    LONG result = key.Open(path, KEY_QUERY_VALUE);
    if (result != 0) {
        throw Failure("opening " + path.Full() + " failed: " + registry::ErrorText(result));
    }
    regfile::Value value;
    value.name = name;
    DWORD size = 0;
    result = RegQueryValueExA(key.get(), name.c_str(), nullptr, &value.type, nullptr, &size);
    if (result == 0) {
        value.data.resize(size);
        result = RegQueryValueExA(key.get(), name.c_str(), nullptr, &value.type, value.data.data(),
                                  &size);
        value.data.resize(size);
    }
    if (result != 0) {
        throw Failure("reading value '" + name + "' of " + path.Full() +
                      " failed: " + registry::ErrorText(result));
    }
    return value;
}

struct Arguments {
    std::string key;
    std::string value;
    std::string type = "sz";
    std::vector<std::string> data;
    std::string file;
    bool recurse = false;
    bool yes = false;
};

int RunGet(const Options& options, const Arguments& a) {
    Path path = PathArgument(a.key);
    regfile::Value value = ReadOne(path, a.value);
    if (options.json) {
        PrintJson(JsonValue(path, value));
    } else {
        std::cout << DataText(value, 0, "\n") << '\n';
    }
    return kSuccess;
}

std::vector<unsigned char> NumberBytes(const std::string& text, size_t size) {
    uint64_t high = size == 4 ? 0xFFFFFFFFull : ~0ull;
    uint64_t number = ParseNumber(text, high, size == 4 ? "dword" : "qword");
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < size; ++i) {
        bytes.push_back(static_cast<unsigned char>(number >> (8 * i)));
    }
    return bytes;
}

int RunSet(const Options& options, const Arguments& a) {
    Path path = PathArgument(a.key);
    DWORD type = TypeOf(a.type);
    if (type != REG_MULTI_SZ && a.data.size() != 1) {
        throw UsageError("reg set --type " + a.type + " takes one --data");
    }
    CString keyPath = path.sub.c_str();
    CRegistry value(keyPath, a.value.c_str(), path.root);
    LONG result = 0;
    std::vector<unsigned char> bytes;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            result = value.setCreateExSZ(a.data[0].c_str(), type);
            break;
        case REG_DWORD:
            result = value.setCreate(static_cast<ULONG>(Number(NumberBytes(a.data[0], 4))));
            break;
        case REG_BINARY:
            bytes = ParseHex(a.data[0]);
            result = value.setCreateBinary(bytes.data(), static_cast<ULONG>(bytes.size()));
            break;
        default: {
            // The forms CRegistry has none for: the key through CRegKey, the value beneath.
            if (type == REG_QWORD) {
                bytes = NumberBytes(a.data[0], 8);
            } else {
                for (const std::string& item : a.data) {
                    if (item.empty()) {
                        throw UsageError(
                            "a multi_sz string cannot be empty: it would end the list");
                    }
                    bytes.insert(bytes.end(), item.begin(), item.end());
                    bytes.push_back(0);
                }
                bytes.push_back(0);
            }
            CRegKey key(keyPath, path.root);
            result = key.GetLastResult();
            registry::OpenKey open;
            if (result == 0) {
                result = open.Open(path, KEY_SET_VALUE);
            }
            if (result == 0) {
                result = RegSetValueExA(open.get(), a.value.c_str(), 0, type, bytes.data(),
                                        static_cast<DWORD>(bytes.size()));
            }
        }
    }
    if (result != 0) {
        throw Failure("setting value '" + a.value + "' of " + path.Full() +
                      " failed: " + registry::ErrorText(result));
    }
    regfile::Value written = ReadOne(path, a.value);
    if (options.json) {
        PrintJson(JsonValue(path, written));
    }
    return kSuccess;
}

bool Confirm(const std::string& question) {
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

int RunDelete(const Options& options, const Arguments& a) {
    Path path = PathArgument(a.key);
    if (!a.value.empty()) {
        CRegistry value(path.sub.c_str(), a.value.c_str(), path.root);
        LONG result = value.DeleteEntry();
        if (result != 0) {
            throw Failure("deleting value '" + a.value + "' of " + path.Full() +
                          " failed: " + registry::ErrorText(result));
        }
    } else if (!a.recurse) {
        if (path.sub.empty()) {
            throw UsageError("a root key cannot be deleted");
        }
        LONG result = RegDeleteKeyA(path.root, path.sub.c_str());
        if (result == ERROR_ACCESS_DENIED && registry::CountBelow(path) > 0) {
            throw Failure(path.Full() + " has subkeys; --recurse deletes them too");
        }
        if (result != 0) {
            throw Failure("deleting " + path.Full() + " failed: " + registry::ErrorText(result));
        }
    } else {
        if (path.sub.empty()) {
            throw UsageError("a root key cannot be deleted");
        }
        size_t below = registry::CountBelow(path);
        if (!a.yes) {
            if (!isatty(STDIN_FILENO)) {
                throw UsageError(
                    "delete --recurse asks before deleting; without a terminal, "
                    "--yes says yes");
            }
            if (!Confirm("delete " + path.Full() + " and the " + std::to_string(below) +
                         " keys below it?")) {
                throw Failure("nothing deleted");
            }
        }
        {
            Progress progress("deleting " + path.Full());
            progress.Update(0, below + 1);
            registry::DeleteTree(path);
        }
        if (options.json) {
            PrintJson({{"key", path.Full()}, {"deleted_keys", below + 1}});
        }
    }
    return kSuccess;
}

int RunList(const Options& options, const Arguments& a) {
    Path path = PathArgument(a.key);
    registry::OpenKey key;
    LONG result = key.Open(path, KEY_READ);
    if (result != 0) {
        throw Failure("opening " + path.Full() + " failed: " + registry::ErrorText(result));
    }
    std::vector<std::string> subkeys = registry::ReadSubKeys(key.get(), path.Full());
    std::vector<regfile::Value> values = registry::ReadValues(key.get(), path.Full());
    if (options.json) {
        ordered_json list = ordered_json::array();
        for (const regfile::Value& value : values) {
            list.push_back(JsonValue(value));
        }
        PrintJson({{"key", path.Full()}, {"subkeys", subkeys}, {"values", list}});
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name : subkeys) {
        rows.push_back({name + "\\", "key", ""});
    }
    for (const regfile::Value& value : values) {
        rows.push_back({value.name.empty() ? "(default)" : value.name, TypeText(value.type),
                        DataText(value, 32, " | ")});
    }
    PrintTable({"NAME", "TYPE", "DATA"}, rows);
    return kSuccess;
}

ordered_json Tree(const Path& path, const std::string& name, int depth, std::string& text) {
    registry::OpenKey key;
    LONG result = key.Open(path, KEY_READ);
    if (result != 0) {
        throw Failure("opening " + path.Full() + " failed: " + registry::ErrorText(result));
    }
    text += std::string(2 * static_cast<size_t>(depth), ' ') + Printable(name) + "\n";
    ordered_json node = {{"name", name},
                         {"values", registry::ReadValues(key.get(), path.Full()).size()}};
    ordered_json children = ordered_json::array();
    for (const std::string& sub : registry::ReadSubKeys(key.get(), path.Full())) {
        Path child = path;
        child.sub = path.sub.empty() ? sub : path.sub + "\\" + sub;
        children.push_back(Tree(child, sub, depth + 1, text));
    }
    node["subkeys"] = children;
    return node;
}

int RunTree(const Options& options, const Arguments& a) {
    Path path = PathArgument(a.key);
    std::string text;
    ordered_json root = Tree(path, path.Full(), 0, text);
    if (options.json) {
        PrintJson({{"key", path.Full()}, {"tree", root}});
    } else {
        std::cout << text;
    }
    return kSuccess;
}

// "1 key", "2 keys".
std::string Count(size_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Writes bytes to file whole or not at all; a file made anew has the mode fopen(3) would
// give it (0666 less the umask).
void WriteFile(const std::string& file, const std::string& bytes) {
    if (file == "-") {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return;
    }
    const kordlls::common::AtomicWrite written = kordlls::common::ReplaceFile(file, bytes, 0666);
    if (!written.ok) {
        throw Failure("writing " + file + " failed: " + written.error);
    }
}

int RunExport(const Options& options, const Arguments& a) {
    Path path = PathArgument(a.key);
    std::string text;
    regfile::WriteBegin(text);
    size_t keys = 0;
    size_t values = 0;
    {
        Progress progress("exporting " + path.Full());
        registry::Walk(path, [&](const regfile::Key& key) {
            try {
                regfile::WriteKey(text, key);
            } catch (const std::invalid_argument& error) {
                throw Failure(key.path + ": " + error.what());
            }
            values += key.values.size();
            progress.Update(++keys);
        });
    }
    WriteFile(a.file, regfile::Utf16File(text));
    if (a.file == "-") {
        return kSuccess;
    }
    if (options.json) {
        PrintJson({{"key", path.Full()}, {"file", a.file}, {"keys", keys}, {"values", values}});
    } else {
        std::cout << "exported " << Count(keys, "key") << " and " << Count(values, "value")
                  << " of " << path.Full() << " to " << a.file << std::endl;
    }
    return kSuccess;
}

std::string ReadFile(const std::string& file) {
    if (file == "-") {
        std::ostringstream bytes;
        bytes << std::cin.rdbuf();
        if (std::cin.bad()) {
            throw Failure("reading <stdin> failed: " + std::string(std::strerror(errno)));
        }
        return bytes.str();
    }
    kordlls::common::SmallFileRules rules;
    rules.maxBytes = kMaxImportFile;
    kordlls::common::SmallFile read = kordlls::common::ReadSmallFile(file, rules);
    if (read.fault == kordlls::common::SmallFileFault::kCannotRead) {
        throw Failure("cannot read " + file + ": " + std::strerror(read.error));
    }
    if (!read.ok()) {
        throw Failure("cannot read " + file + ": it " + read.reason);
    }
    return std::move(read.text);
}

int RunImport(const Options& options, const Arguments& a) {
    std::string name = a.file == "-" ? "<stdin>" : a.file;
    size_t values = 0;
    regfile::Document document;
    try {
        document = regfile::Parse(ReadFile(a.file));
        for (const regfile::Key& key : document.keys) {
            values += key.values.size();
        }
        Progress progress("importing " + name);
        registry::Import(document,
                         [&](size_t done) { progress.Update(done, document.keys.size()); });
    } catch (const regfile::ParseError& error) {
        throw Failure(name + ":" + std::to_string(error.line) + ": " + error.what());
    }
    if (options.json) {
        PrintJson({{"file", name}, {"keys", document.keys.size()}, {"values", values}});
    } else {
        std::cout << "imported " << Count(document.keys.size(), "key") << " and "
                  << Count(values, "value") << " from " << name << std::endl;
    }
    return kSuccess;
}

const char kKeyHelp[] =
    "Key path, root first: HKLM\\SOFTWARE\\Korvane (HKLM, HKCU, HKCR, HKU "
    "or their HKEY_ names)";

CLI::App* Command(CLI::App* reg, const char* name, const char* what, const char* examples,
                  Arguments& a) {
    CLI::App* command = reg->add_subcommand(name, what);
    command->add_option("KEY", a.key, kKeyHelp)->required();
    command->footer(std::string("Examples:\n") + examples);
    return command;
}

}  // namespace

Run AddReg(CLI::App& app, const Options& options) {
    CLI::App* reg = app.add_subcommand("reg", "Registry values and keys, and .reg files");
    reg->require_subcommand(1);
    reg->footer(
        "Examples:\n"
        "  korctl reg tree HKLM\n"
        "  korctl reg export 'HKLM\\SOFTWARE\\Korvane' korvane.reg");
    auto a = std::make_shared<Arguments>();
    CLI::App* get = Command(reg, "get", "Print one value's data",
                            "  korctl reg get 'HKLM\\SOFTWARE\\Korvane' Version\n"
                            "  korctl reg get 'HKLM\\SOFTWARE\\Korvane' '' --json",
                            *a);
    get->add_option("VALUE", a->value, "Value name (\"\" for the key's default value)")->required();
    CLI::App* set =
        Command(reg, "set", "Write one value, creating its key where missing",
                "  korctl reg set 'HKLM\\SOFTWARE\\Korvane' Retries --type dword --data 3\n"
                "  korctl reg set HKCU\\Env Path --type multi_sz --data /a --data /b",
                *a);
    set->add_option("VALUE", a->value, "Value name (\"\" for the key's default value)")->required();
    set->add_option("--type", a->type, "sz (default), expand_sz, multi_sz, dword, qword or binary");
    set->add_option("--data", a->data,
                    "The data: text, a number (decimal or 0x hexadecimal), or hexadecimal bytes "
                    "for binary; repeated for each string of a multi_sz")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::App* del = Command(reg, "delete", "Delete a value, a key, or a key and all below it",
                            "  korctl reg delete 'HKLM\\SOFTWARE\\Korvane' Retries\n"
                            "  korctl reg delete 'HKLM\\SOFTWARE\\Korvane' --recurse --yes",
                            *a);
    del->add_option("VALUE", a->value, "Value name; without it the key itself");
    del->add_flag("--recurse", a->recurse, "Delete the key's subkeys too");
    del->add_flag("--yes", a->yes, "Do not ask before a recursive delete");
    CLI::App* list = Command(reg, "list", "A key's subkeys and values",
                             "  korctl reg list 'HKLM\\SOFTWARE\\Korvane'\n"
                             "  korctl reg list HKLM --json",
                             *a);
    CLI::App* tree = Command(reg, "tree", "The keys below a key, indented",
                             "  korctl reg tree 'HKLM\\SOFTWARE\\Korvane'\n"
                             "  korctl reg tree HKCU --json",
                             *a);
    CLI::App* exp = Command(reg, "export", "Write a key and all below it to a .reg file",
                            "  korctl reg export 'HKLM\\SOFTWARE\\Korvane' korvane.reg\n"
                            "  korctl reg export HKCU - | iconv -f UTF-16 -t UTF-8",
                            *a);
    exp->add_option("FILE", a->file, "The .reg file (UTF-16LE, as Windows writes it); - for stdout")
        ->required();
    CLI::App* imp = reg->add_subcommand(
        "import", "Apply a .reg file as one change: a file with a fault changes nothing");
    imp->add_option("FILE", a->file, "The .reg file (UTF-16LE or UTF-8, REGEDIT4 too); - for stdin")
        ->required();
    imp->footer("Examples:\n  korctl reg import korvane.reg\n  korctl reg import - < settings.reg");
    return [&options, a, get, set, del, list, tree, exp] {
        if (get->parsed()) {
            return RunGet(options, *a);
        }
        if (set->parsed()) {
            return RunSet(options, *a);
        }
        if (del->parsed()) {
            return RunDelete(options, *a);
        }
        if (list->parsed()) {
            return RunList(options, *a);
        }
        if (tree->parsed()) {
            return RunTree(options, *a);
        }
        if (exp->parsed()) {
            return RunExport(options, *a);
        }
        return RunImport(options, *a);
    };
}

}  // namespace korctl
