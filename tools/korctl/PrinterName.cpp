#include "tools/korctl/PrinterName.h"

#include <cctype>

#include "common/Numbers.h"
#include "tools/korctl/Common.h"

namespace korctl {
namespace {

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
    const kordlls::common::ParsedNumber<uint64_t> number =
        kordlls::common::ParseUnsigned(key, 0, UINT64_MAX, kordlls::common::Radix::kHex);
    name.byKey = key.size() == 16 && number.ok();
    name.key = name.byKey ? number.value : 0;
    name.byAddress = LooksLikeAddress(printer);
    if (name.byAddress) {
        name.lan = ParseHex(printer);
    }
    return name;
}

}  // namespace korctl
