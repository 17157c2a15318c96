// korctl features list|get|set|remove: the type features of an INI file, one section per
// type, through the module's feature list. A file name without a folder lives in the
// Windows directory, as the profile functions say. set and remove read the file again
// afterwards: the feature list reports write failures only to the debug output, and a
// command that says "done" must have done it.
#include <kordlls/kordlls.h>

#include <strings.h>

#include <iostream>
#include <memory>

#include "tools/korctl/Commands.h"

namespace korctl {
namespace {

struct Arguments {
    std::string file;
    std::string section;
    std::string key;
    std::string value;
};

struct Pair {
    std::string key;
    std::string value;
};

// The list's entries as they stand: section names, or key=value pairs split at their "=".
std::vector<Pair> Entries(CTypeFeatures& features) {
    std::vector<Pair> entries;
    features.reset();
    while (features.more()) {
        std::string entry = static_cast<const char*>(features.next());
        // An empty list still reads as one empty field.
        if (entry.empty()) {
            continue;
        }
        size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            entries.push_back({entry, ""});
        } else {
            entries.push_back({entry.substr(0, equals), entry.substr(equals + 1)});
        }
    }
    return entries;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

const Pair* FindEntry(const std::vector<Pair>& entries, const std::string& name) {
    for (const Pair& entry : entries) {
        if (SameName(entry.key, name)) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<std::string> Sections(const std::string& file) {
    CTypeFeatures features(file.c_str(), nullptr);
    std::vector<std::string> names;
    for (const Pair& entry : Entries(features)) {
        names.push_back(entry.key);
    }
    return names;
}

bool HasSection(const std::string& file, const std::string& section) {
    for (const std::string& name : Sections(file)) {
        if (SameName(name, section)) {
            return true;
        }
    }
    return false;
}

bool BlankAtAnEnd(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// A section or key name the INI file reads back as given: not empty, no ";" (the list's
// separator and the file's comment), "=", "]" or line break, no "[" first, no blank ends.
void CheckName(const std::string& name, const std::string& what) {
    if (name.empty() || name.find_first_of(";=]\r\n") != std::string::npos || name.front() == '[' ||
        BlankAtAnEnd(name)) {
        throw UsageError(what + " '" + name +
                         "' is empty, holds ';', '=', ']' or a line break, starts with '[' "
                         "or has blanks at an end");
    }
}

// A value the file reads back as given: no ";" or line break, no blank ends, not wrapped
// in a pair of quotes (the reader takes them off), and short enough to be read whole.
void CheckValue(const std::string& value) {
    const size_t kLongest = 1022;
    bool quoted = value.size() >= 2 && value.front() == value.back() &&
                  (value.front() == '"' || value.front() == '\'');
    if (value.find_first_of(";\r\n") != std::string::npos || BlankAtAnEnd(value) || quoted ||
        value.size() > kLongest) {
        throw UsageError("value '" + value +
                         "' holds ';' or a line break, has blanks at an end, is wrapped in "
                         "quotes or is longer than 1022 characters");
    }
}

int RunList(const Options& options, const Arguments& a) {
    std::vector<std::string> names = Sections(a.file);
    if (names.empty()) {
        throw Failure("no sections in " + a.file + " (missing or empty file)");
    }
    if (options.json) {
        PrintJson({{"file", a.file}, {"sections", names}});
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name : names) {
        rows.push_back({name});
    }
    PrintTable({"SECTION"}, rows);
    return kSuccess;
}

int RunGet(const Options& options, const Arguments& a, bool oneKey) {
    CTypeFeatures features(a.file.c_str(), a.section.c_str());
    std::vector<Pair> entries = Entries(features);
    if (entries.empty()) {
        throw Failure("no features in section " + a.section + " of " + a.file);
    }
    if (oneKey) {
        const Pair* found = FindEntry(entries, a.key);
        if (found == nullptr) {
            throw Failure("no feature " + a.key + " in section " + a.section + " of " + a.file);
        }
        if (options.json) {
            PrintJson({{"file", a.file},
                       {"section", a.section},
                       {"key", found->key},
                       {"value", found->value}});
        } else {
            std::cout << found->value << std::endl;
        }
        return kSuccess;
    }
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Pair& entry : entries) {
            list.push_back({{"key", entry.key}, {"value", entry.value}});
        }
        PrintJson({{"file", a.file}, {"section", a.section}, {"features", list}});
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const Pair& entry : entries) {
        rows.push_back({entry.key, entry.value});
    }
    PrintTable({"KEY", "VALUE"}, rows);
    return kSuccess;
}

int RunSet(const Options& options, const Arguments& a) {
    CheckName(a.section, "section");
    CheckName(a.key, "key");
    CheckValue(a.value);
    {
        CTypeFeatures features(a.file.c_str(), a.section.c_str());
        features.setValue(a.key.c_str(), a.value.c_str());
        features.flushToDisk();
    }
    CTypeFeatures check(a.file.c_str(), a.section.c_str());
    std::vector<Pair> entries = Entries(check);
    const Pair* written = FindEntry(entries, a.key);
    if (written == nullptr || written->value != a.value) {
        throw Failure("writing " + a.key + " to section " + a.section + " of " + a.file +
                      " failed (korctl --debug tells why)");
    }
    if (options.json) {
        PrintJson({{"file", a.file}, {"section", a.section}, {"key", a.key}, {"value", a.value}});
    } else {
        std::cout << "set " << a.key << "=" << a.value << " in section " << a.section << " of "
                  << a.file << std::endl;
    }
    return kSuccess;
}

int RunRemove(const Options& options, const Arguments& a) {
    CheckName(a.section, "section");
    if (!HasSection(a.file, a.section)) {
        throw Failure("no section " + a.section + " in " + a.file);
    }
    CTypeFeatures(a.file.c_str(), a.section.c_str()).remove("");
    if (HasSection(a.file, a.section)) {
        throw Failure("removing section " + a.section + " of " + a.file +
                      " failed (korctl --debug tells why)");
    }
    if (options.json) {
        PrintJson({{"file", a.file}, {"section", a.section}, {"removed", true}});
    } else {
        std::cout << "removed section " << a.section << " of " << a.file << std::endl;
    }
    return kSuccess;
}

}  // namespace

Run AddFeatures(CLI::App& app, const Options& options) {
    CLI::App* command =
        app.add_subcommand("features", "Read and change the type features of an INI file");
    command->require_subcommand(1);
    auto a = std::make_shared<Arguments>();
    CLI::App* list = command->add_subcommand("list", "List the types (sections) of a file");
    list->add_option("FILE", a->file, "The INI file")->required();
    CLI::App* get = command->add_subcommand("get", "Show the features of a type, or one");
    get->add_option("FILE", a->file, "The INI file")->required();
    get->add_option("SECTION", a->section, "The type")->required();
    CLI::Option* key = get->add_option("KEY", a->key, "Only this feature");
    CLI::App* set = command->add_subcommand("set", "Set one feature and write the type back");
    set->add_option("FILE", a->file, "The INI file")->required();
    set->add_option("SECTION", a->section, "The type")->required();
    set->add_option("KEY", a->key, "The feature")->required();
    set->add_option("VALUE", a->value, "Its new value")->required();
    CLI::App* remove = command->add_subcommand("remove", "Delete a type with all its features");
    remove->add_option("FILE", a->file, "The INI file")->required();
    remove->add_option("SECTION", a->section, "The type")->required();
    return [&options, a, list, get, set, key] {
        if (list->parsed()) {
            return RunList(options, *a);
        }
        if (get->parsed()) {
            return RunGet(options, *a, key->count() != 0);
        }
        if (set->parsed()) {
            return RunSet(options, *a);
        }
        return RunRemove(options, *a);
    };
}

}  // namespace korctl
