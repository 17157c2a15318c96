// Human tables: one header row, columns padded to their widest cell by display width.
// The layout the command line chose (-o/--columns, --no-headers) and the terminal's
// width apply to every table of the run.
//
// Choices: columns named with -o are all printed, in the order given, whatever the
// width (the user asked for them); otherwise columns that do not fit the width are
// dropped from the right, the first always kept. The width is $COLUMNS when it is a
// positive number, else the terminal's when stdout is one, else unlimited, so that
// pipes and files get every column.
#pragma once

#include <string>
#include <vector>

namespace korctl {

struct TableLayout {
    // Column names as given to -o: header names without regard to case, with '-' or '_'
    // for blanks ("port-name" for "PORT NAME"). Empty: every column that fits.
    std::vector<std::string> columns;
    bool noHeaders = false;
};

void SetTableLayout(const TableLayout& layout);
// The width tables must fit, 0 for unlimited.
size_t TableWidth();

// Cells are shown through Printable. UsageError when -o names a column the table lacks.
void PrintTable(const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace korctl
