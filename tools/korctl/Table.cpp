#include "tools/korctl/Table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "common/Numbers.h"
#include "tools/korctl/Common.h"
#include "tools/korctl/Suggest.h"
#include "tools/korctl/Text.h"

namespace korctl {
namespace {

TableLayout g_layout;

std::string ColumnKey(const std::string& name) {
    std::string key;
    for (char c : name) {
        key += c == ' ' || c == '-'
                   ? '_'
                   : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// The indexes of the columns to print, in order.
std::vector<size_t> ChosenColumns(const std::vector<std::string>& header) {
    std::vector<std::string> keys;
    for (const std::string& name : header) {
        keys.push_back(ColumnKey(name));
    }
    std::vector<size_t> chosen;
    for (const std::string& wanted : g_layout.columns) {
        std::string key = ColumnKey(wanted);
        size_t at = 0;
        while (at < keys.size() && keys[at] != key) {
            ++at;
        }
        if (at == keys.size()) {
            std::string list;
            for (const std::string& k : keys) {
                list += (list.empty() ? "" : ", ") + k;
            }
            throw UsageError("no column '" + wanted + "' in this table (columns: " + list + ")" +
                             DidYouMean(key, keys));
        }
        chosen.push_back(at);
    }
    if (chosen.empty()) {
        for (size_t c = 0; c < header.size(); ++c) {
            chosen.push_back(c);
        }
    }
    return chosen;
}

}  // namespace

void SetTableLayout(const TableLayout& layout) {
    g_layout = layout;
}

size_t TableWidth() {
    if (const char* columns = std::getenv("COLUMNS")) {
        const kordlls::common::ParsedNumber<uint64_t> width =
            kordlls::common::ParseUnsigned(columns, 1, SIZE_MAX, kordlls::common::Radix::kDecimal);
        if (width.ok()) {
            return static_cast<size_t>(width.value);
        }
    }
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 0;
}

void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> chosen = ChosenColumns(header);
    std::vector<std::vector<std::string>> shown;
    if (!g_layout.noHeaders) {
        shown.push_back(header);
    }
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (const std::string& cell : row) {
            cells.push_back(Printable(cell));
        }
        shown.push_back(cells);
    }
    std::vector<size_t> widths(header.size(), 0);
    for (const auto& row : shown) {
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    size_t limit = TableWidth();
    if (g_layout.columns.empty() && limit != 0) {
        size_t total = 0;
        for (size_t i = 0; i < chosen.size(); ++i) {
            total += widths[chosen[i]] + (i == 0 ? 0 : 2);
            if (i > 0 && total > limit) {
                chosen.resize(i);
                break;
            }
        }
    }
    std::string text;
    for (const auto& row : shown) {
        std::string line;
        for (size_t i = 0; i < chosen.size(); ++i) {
            size_t c = chosen[i];
            const std::string cell = c < row.size() ? row[c] : std::string();
            line += cell;
            if (i + 1 < chosen.size()) {
                line += std::string(widths[c] - DisplayWidth(cell) + 2, ' ');
            }
        }
        text += line + '\n';
    }
    std::cout << text << std::flush;
}

}  // namespace korctl
