// How a printer is named on the command line: by its key (16 hexadecimal digits, "0x"
// allowed), by its LAN address (six bytes with ':' or '-' between them), or else by its
// port name, as the engine matches it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korctl {

struct PrinterName {
    bool byKey = false;
    bool byAddress = false;
    uint64_t key = 0;
    std::vector<unsigned char> lan;  // six bytes when byAddress
};

PrinterName ParsePrinterName(const std::string& printer);

}  // namespace korctl
