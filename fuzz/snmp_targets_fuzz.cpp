// Any SNMP targets file: parsing ends, and gives either an error that names the file and a
// line and no printer, or printers the engine can ask, each with every setting in its
// stated range.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engines/snmp/Targets.h"
#include "fuzz/fuzz_check.h"

using namespace snmpzep;

namespace {

// "fuzz:LINE: what", with LINE a line of the text (0 only for the file as a whole).
void CheckError(const std::string& error, size_t lines) {
    const std::string name = "fuzz:";
    check(error.rfind(name, 0) == 0);
    size_t at = name.size();
    size_t line = 0;
    check(at < error.size() && std::isdigit(static_cast<unsigned char>(error[at])));
    while (at < error.size() && std::isdigit(static_cast<unsigned char>(error[at]))) {
        line = line * 10 + static_cast<size_t>(error[at] - '0');
        check(line <= lines + 1);
        ++at;
    }
    check(error.compare(at, 2, ": ") == 0 && error.size() > at + 2);
}

void CheckTarget(const Target& target, size_t lines) {
    check(!target.host.empty() && target.host.find_first_of(" \t/") == std::string::npos);
    check(target.port >= 1);
    check(target.authPassphrase.empty() || target.authPassphrase.size() >= 8);
    check(target.privPassphrase.empty() || target.privPassphrase.size() >= 8);
    // Passphrases matter to version 3 only, so only there must privacy come with
    // authentication.
    check(target.version != Version::V3 ||
          (!target.user.empty() &&
           (target.privPassphrase.empty() || !target.authPassphrase.empty())));
    check(target.portName.size() <= 80);
    for (char each : target.portName) {
        check(static_cast<unsigned char>(each) >= 0x20 && each != 0x7F);
    }
    check(target.hostNumber >= 1);
    check(target.device >= 1 && target.device <= 0x7FFFFFFF);
    check(target.timeoutMs >= 1 && target.timeoutMs <= 60000);
    check(target.retries <= 10);
    check(target.pollMs >= 100 && target.pollMs <= 3600000);
    check(target.identityCacheMs <= 3600000);
    check(target.line >= 1 && static_cast<size_t>(target.line) <= lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    const Targets targets = ParseTargets(text, "fuzz");
    if (!targets.error.empty()) {
        check(targets.printers.empty() && targets.trapListen.empty());
        CheckError(targets.error, lines);
        return 0;
    }
    check(targets.printers.size() <= 0xFFFF);
    check(targets.trapListen.empty() || targets.trapListen.find(':') != std::string::npos);
    for (const Target& target : targets.printers) {
        CheckTarget(target, lines);
    }
    return 0;
}
