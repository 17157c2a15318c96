// Enumeration by index while the key changes between the steps, in this process and in
// another, with the change counters at work and with them hidden as while a writer runs:
// every step must give the row its index has in the key's order at that moment.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/child_process.h"
#include "win32/core/handle_table.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/registry/change_counters.h"
#include "win32/registry/database.h"
#include "win32/registry/key_session.h"

namespace {

using kordlls::registry::ChangeCounters;

enum class Kind { Values, Subkeys };

void PrintTo(Kind kind, std::ostream* out) {
    *out << (kind == Kind::Values ? "values" : "subkeys");
}

// More rows than the largest batch, so that listings cross batches of every size.
constexpr int kItems = 300;

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

HKEY create(HKEY parent, const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
}

// One key listed by a reader's handle while a writer's handle, or another process, changes
// it; the rows it must list, in their order.
class Listing {
public:
    Listing(Kind kind, const std::string& path, bool hideStamps) : kind_(kind), path_(path) {
        writer_ = create(HKEY_LOCAL_MACHINE, path);
        for (int i = 0; i < kItems; ++i) {
            add("Item" + std::to_string(i));
        }
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &reader_),
                  ERROR_SUCCESS);
        if (hideStamps) {
            // A writer of another process at work on the key, as far as the counters tell.
            const std::string file =
                std::string(std::getenv("KORDLLS_PREFIX")) + "/registry.db-changes";
            writerAtWork_.emplace();
            EXPECT_EQ(writerAtWork_->Map(open(file.c_str(), O_RDWR | O_CLOEXEC), true),
                      ERROR_SUCCESS);
        }
    }
    ~Listing() {
        RegCloseKey(reader_);
        RegCloseKey(writer_);
    }

    void Run(const std::string& step) {
        SCOPED_TRACE(step);
        std::istringstream words(step);
        std::string op;
        std::string name;
        size_t index = 0;
        words >> op;
        if (op == "all") {
            for (size_t i = 0; i <= rows_.size(); ++i) {
                read(i);
            }
            return;
        }
        if (op == "add" || op == "other-add") {
            words >> name;
        } else if (op != "gone") {
            words >> index;
        }
        if (op == "read") {
            read(index);
        } else if (op == "tiny") {
            tooSmall(index);
        } else if (op == "add") {
            add(name);
        } else if (op == "remove") {
            remove(index);
        } else if (op == "other-add") {
            inOtherProcess(kind_ == Kind::Values ? "setvalue" : "createkey", name);
            place(name, name + " elsewhere");
        } else if (op == "other-update") {
            if (kind_ == Kind::Values) {
                name = rows_.at(index);
                inOtherProcess("setvalue", name);
                data_[name] = name + " elsewhere";
            }
        } else if (op == "other-remove") {
            name = rows_.at(index);
            inOtherProcess(kind_ == Kind::Values ? "deletevalue" : "deletekey", name);
            rows_.erase(rows_.begin() + static_cast<long>(index));
        } else if (op == "update" || op == "big") {
            // Subkeys have no data: their listing must just stay as it is.
            if (kind_ == Kind::Values) {
                const std::string& row = rows_.at(index);
                setValue(row, op == "big" ? std::string(100000, 'b') : row + " again");
            }
        } else if (op == "gone") {
            gone();
        } else {
            FAIL() << "no such step";
        }
    }

private:
    // What the reader's handle gives at index, against what it must.
    void read(size_t index) {
        hideStamps();
        char name[300];
        DWORD length = sizeof name;
        std::vector<BYTE> data(200000);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const DWORD at = static_cast<DWORD>(index);
        const LONG rc =
            kind_ == Kind::Values
                ? RegEnumValueA(reader_, at, name, &length, nullptr, &type, data.data(), &size)
                : RegEnumKeyExA(reader_, at, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (gone_) {
            EXPECT_EQ(rc, ERROR_KEY_DELETED) << "at " << index;
            return;
        }
        if (index >= rows_.size()) {
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS) << "at " << index;
            return;
        }
        ASSERT_EQ(rc, ERROR_SUCCESS) << "at " << index;
        EXPECT_EQ(name, rows_[index]) << "at " << index;
        EXPECT_EQ(length, rows_[index].size());
        if (kind_ == Kind::Values) {
            EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()), size), data_[rows_[index]])
                << "at " << index;
        }
    }

    // A name buffer one short, then (values) a data buffer one short: 234 with the size
    // needed, and nothing else told.
    void tooSmall(size_t index) {
        hideStamps();
        const std::string& row = rows_.at(index);
        const DWORD at = static_cast<DWORD>(index);
        char name[300] = "untouched";
        DWORD length = static_cast<DWORD>(row.size());
        const LONG rc =
            kind_ == Kind::Values
                ? RegEnumValueA(reader_, at, name, &length, nullptr, nullptr, nullptr, nullptr)
                : RegEnumKeyExA(reader_, at, name, &length, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(rc, ERROR_MORE_DATA);
        EXPECT_STREQ(name, "untouched");
        if (kind_ == Kind::Values) {
            const std::string& expected = data_[row];
            std::vector<BYTE> data(expected.size() + 1, 0xEE);
            DWORD size = static_cast<DWORD>(expected.size() - 1);
            length = sizeof name;
            EXPECT_EQ(
                RegEnumValueA(reader_, at, name, &length, nullptr, nullptr, data.data(), &size),
                ERROR_MORE_DATA);
            EXPECT_EQ(size, expected.size());
        }
    }

    void hideStamps() {
        if (writerAtWork_) {
            // Every write of this process settles the mark away, so it is set before each step.
            const auto open = kordlls::handles::Find<kordlls::registry::OpenKey>(
                reader_, kordlls::handles::Kind::Key);
            ASSERT_NE(open, nullptr);
            writerAtWork_->Changing(open->id);
            LONG error = ERROR_SUCCESS;
            ASSERT_EQ(kordlls::registry::OpenStore(&error)->StampOf(open->id), 0u);
        }
    }

    void setValue(const std::string& name, const std::string& data) {
        ASSERT_EQ(RegSetValueExA(writer_, name.c_str(), 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        data_[name] = data;
    }

    void add(const std::string& name) {
        if (kind_ == Kind::Values) {
            setValue(name, name);
        } else {
            RegCloseKey(create(writer_, name));
        }
        place(name, name);
    }

    // Where a new row goes: values in the order written, subkeys by upper-cased name.
    void place(const std::string& name, const std::string& data) {
        data_[name] = data;
        if (kind_ == Kind::Values) {
            rows_.push_back(name);
            return;
        }
        const auto after = std::find_if(rows_.begin(), rows_.end(), [&](const std::string& row) {
            return upper(row) > upper(name);
        });
        rows_.insert(after, name);
    }

    void remove(size_t index) {
        const std::string name = rows_.at(index);
        ASSERT_EQ(kind_ == Kind::Values ? RegDeleteValueA(writer_, name.c_str())
                                        : RegDeleteKeyA(writer_, name.c_str()),
                  ERROR_SUCCESS);
        rows_.erase(rows_.begin() + static_cast<long>(index));
    }

    void inOtherProcess(const char* op, const std::string& name) {
        ChildProcess other(REGISTRY_HELPER, {"change", path_, op, name});
        std::string result;
        ASSERT_TRUE(other.line(&result));
        EXPECT_EQ(result, "0") << op << " " << name;
    }

    void gone() {
        while (kind_ == Kind::Subkeys && !rows_.empty()) {
            remove(0);
        }
        ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str()), ERROR_SUCCESS);
        gone_ = true;
    }

    Kind kind_;
    std::string path_;
    HKEY writer_ = nullptr;
    HKEY reader_ = nullptr;
    std::optional<ChangeCounters> writerAtWork_;
    std::vector<std::string> rows_;
    std::map<std::string, std::string> data_;
    bool gone_ = false;
};

struct Case {
    const char* what;
    std::vector<std::string> steps;
};

// Subkeys named 0... sort before the Item rows and z... after them; values go at the end.
const Case kCases[] = {
    {"a whole listing, across batches of every size", {"all"}},
    {"a row added before the position", {"read 0", "read 1", "read 2", "add 0First", "read 3"}},
    {"a row added after the position", {"read 3", "add zLast", "read 4", "all"}},
    {"a row removed before the position", {"read 5", "remove 2", "read 6", "read 5"}},
    {"a row removed after the position", {"read 5", "remove 9", "read 6", "read 9"}},
    {"the same changes made by another process",
     {"read 5", "other-add 0Other", "read 6", "other-remove 1", "read 7", "other-add zOther",
      "all"}},
    {"a buffer too small moves nothing", {"read 4", "tiny 5", "read 5", "read 6"}},
    {"jumps and going back",
     {"read 40", "read 3", "read 3", "read 41", "read 299", "read 300", "read 17", "read 18"}},
    {"past the end, then a row added", {"read 299", "read 300", "add zz", "read 300", "read 301"}},
    {"a batch boundary crossed after a change",
     {"read 14", "read 15", "remove 0", "read 15", "read 16", "read 47", "read 48", "all"}},
    {"a value rewritten in place, here and by another process",
     {"read 5", "update 6", "read 6", "update 5", "read 5", "other-update 7", "read 7",
      "other-update 5", "read 5"}},
    {"a value larger than a batch holds",
     {"big 7", "read 6", "tiny 7", "read 7", "read 8", "read 7", "update 7", "read 7", "all"}},
    {"the key deleted under its handle", {"read 3", "gone", "read 4", "read 3", "read 0"}},
};

class Enumeration : public ::testing::TestWithParam<std::tuple<Kind, bool>> {};

TEST_P(Enumeration, EachStepGivesTheRowItsIndexHasNow) {
    const auto [kind, hidden] = GetParam();
    int number = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Listing listing(kind, "SOFTWARE\\Enumeration\\" + std::to_string(number++), hidden);
        for (const std::string& step : c.steps) {
            listing.Run(step);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    ValuesAndSubkeys, Enumeration,
    ::testing::Combine(::testing::Values(Kind::Values, Kind::Subkeys), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Kind, bool>>& param) {
        return std::string(std::get<0>(param.param) == Kind::Values ? "Values" : "Subkeys") +
               (std::get<1>(param.param) ? "WhileAWriterWorks" : "");
    });

}  // namespace
