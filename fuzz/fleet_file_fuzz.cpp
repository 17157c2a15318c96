// Any fleet file: parsing ends, and gives either an error with no printer or a fleet
// whose every printer is one the engine can serve.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "engines/sim/Fleet.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    simzep::Fleet fleet = simzep::ParseFleet(text, "fuzz");
    if (!fleet.error.empty()) {
        check(fleet.printers.empty());
        check(fleet.error.rfind("fuzz:", 0) == 0);
        return 0;
    }
    std::set<std::string> ports;
    for (size_t i = 0; i < fleet.printers.size(); ++i) {
        const simzep::Printer& printer = fleet.printers[i];
        check(printer.record.hPrinter == i + 1);
        check(!printer.portName.empty() && printer.portName.size() <= 255);
        check(ports.insert(printer.portName).second);
        check(printer.adapterName.size() <= 255 && printer.nickname.size() <= 80);
        check(printer.dsa <= 0xFFFFFF);
        check(printer.attributes.size() <= printer.panel.size());
        check(!printer.nets.empty());
        check(printer.alertIntervalMs >= 1);
        for (const auto& refusal : printer.refusals) {
            check(refusal.second != 0);
        }
    }
    return 0;
}
