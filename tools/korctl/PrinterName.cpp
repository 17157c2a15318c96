#include "tools/korctl/PrinterName.h"

#include <cctype>
#include <cstdlib>

#include "tools/korctl/Common.h"

namespace korctl {
namespace {

bool IsHexDigits(const std::string& text, size_t count) {
    if (text.size() != count) {
        return false;
    }
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool LooksLikeAddress(const std::string& text) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        bool separator = i % 3 == 2;
        char c = text[i];
        if (separator ? (c != ':' && c != '-') : !std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

PrinterName ParsePrinterName(const std::string& printer) {
    PrinterName name;
    const std::string key = printer.rfind("0x", 0) == 0 ? printer.substr(2) : printer;
    name.byKey = IsHexDigits(key, 16);
    name.byAddress = LooksLikeAddress(printer);
    if (name.byKey) {
        name.key = std::strtoull(key.c_str(), nullptr, 16);
    }
    if (name.byAddress) {
        name.lan = ParseHex(printer);
    }
    return name;
}

}  // namespace korctl
