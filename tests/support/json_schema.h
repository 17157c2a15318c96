// korctl's JSON documents against their description in doc/json.md (KORDLLS_DOC_DIR):
// the field tables under each "### `korctl ...`" heading.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/korctl_runner.h"

// The field tables of doc/json.md, by their heading: path (a[].b) and the types allowed.
using Fields = std::vector<std::pair<std::string, std::vector<std::string>>>;

inline std::map<std::string, Fields> DocumentedSchemas() {
    std::map<std::string, Fields> schemas;
    std::istringstream doc(Slurp(KORDLLS_DOC_DIR "/json.md"));
    std::string heading;
    for (std::string line; std::getline(doc, line);) {
        if (line.rfind("### `", 0) == 0) {
            heading = line.substr(5);
            heading.erase(heading.find('`'));
            if (line.find("(last line)") != std::string::npos) {
                heading += " (last line)";
            }
        } else if (line.rfind("| `", 0) == 0 && !heading.empty()) {
            size_t end = line.find('`', 3);
            std::string path = line.substr(3, end - 3);
            size_t start = line.find('|', end) + 1;
            std::string types = line.substr(start, line.find('|', start) - start);
            std::vector<std::string> allowed;
            std::istringstream words(types);
            for (std::string word; words >> word;) {
                if (word.back() == ',') {
                    word.pop_back();
                }
                allowed.push_back(word);
            }
            schemas[heading].emplace_back(path, allowed);
        }
    }
    return schemas;
}

inline std::string TypeOf(const nlohmann::json& value) {
    if (value.is_null()) {
        return "null";
    }
    if (value.is_boolean()) {
        return "boolean";
    }
    if (value.is_number()) {
        return "number";
    }
    if (value.is_string()) {
        return "string";
    }
    return value.is_array() ? "array" : "object";
}

// The values at path ("a[].b": b of every element of a) below document.
inline void Collect(const nlohmann::json& document, const std::string& path,
                    std::vector<const nlohmann::json*>& found) {
    size_t dot = path.find('.');
    std::string head = path.substr(0, dot);
    bool each = head.size() > 2 && head.compare(head.size() - 2, 2, "[]") == 0;
    if (each) {
        head.resize(head.size() - 2);
    }
    if (!document.is_object() || !document.contains(head)) {
        found.push_back(nullptr);
        return;
    }
    const nlohmann::json& value = document[head];
    std::vector<const nlohmann::json*> items;
    if (each) {
        for (const nlohmann::json& item : value) {
            items.push_back(&item);
        }
    } else {
        items.push_back(&value);
    }
    for (const nlohmann::json* item : items) {
        if (dot == std::string::npos) {
            found.push_back(item);
        } else {
            Collect(*item, path.substr(dot + 1), found);
        }
    }
}

// Every documented field there with a documented type, and every field of a documented
// object documented.
inline void ExpectDocumented(const nlohmann::json& document, const std::string& command) {
    static const std::map<std::string, Fields> schemas = DocumentedSchemas();
    auto schema = schemas.find(command);
    ASSERT_NE(schema, schemas.end()) << command << " is not in doc/json.md";
    std::set<std::string> listed;
    for (const auto& [path, types] : schema->second) {
        listed.insert(path);
        std::vector<const nlohmann::json*> found;
        Collect(document, path, found);
        for (const nlohmann::json* value : found) {
            ASSERT_NE(value, nullptr) << command << ": no " << path << " in " << document.dump();
            EXPECT_NE(std::find(types.begin(), types.end(), TypeOf(*value)), types.end())
                << command << ": " << path << " is " << TypeOf(*value);
        }
    }
    EXPECT_EQ(document.value("schema", 0), 1);
    // Objects whose fields the table lists: the document and each "x" of an "x.y" row.
    std::function<void(const nlohmann::json&, const std::string&)> check =
        [&](const nlohmann::json& object, const std::string& prefix) {
            for (const auto& [key, value] : object.items()) {
                std::string path = prefix + key;
                EXPECT_TRUE(listed.count(path)) << command << ": " << path << " is not documented";
                std::string inner = value.is_array() ? path + "[]" : path;
                bool hasRows = false;
                for (const std::string& row : listed) {
                    hasRows = hasRows || row.rfind(inner + ".", 0) == 0;
                }
                if (hasRows && value.is_object()) {
                    check(value, inner + ".");
                } else if (hasRows && value.is_array()) {
                    for (const nlohmann::json& item : value) {
                        check(item, inner + ".");
                    }
                }
            }
        };
    check(document, "");
}
