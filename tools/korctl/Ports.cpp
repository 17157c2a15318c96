// korctl ports: the local spooler's ports (its registry's monitors, then the CUPS
// server's queues) with the network type the module gives each. No engine is loaded.
#include <kordlls/kordlls.h>

#include <vector>

#include "tools/korctl/Commands.h"

namespace korctl {
namespace {

// How often the list is fetched again when it grew between the size query and the fetch.
const int kTries = 5;

struct Listed {
    std::string name;
    std::string monitor;
    std::string description;
    UINT netType;
};

std::vector<Listed> ListPorts() {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        DWORD needed = 0;
        DWORD count = 0;
        std::vector<BYTE> buffer;
        if (!EnumPortsA(nullptr, 2, nullptr, 0, &needed, &count)) {
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
                break;
            }
            buffer.resize(needed);
            if (!EnumPortsA(nullptr, 2, buffer.data(), needed, &needed, &count)) {
                if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                    continue;
                }
                break;
            }
        }
        std::vector<Listed> ports;
        for (DWORD i = 0; i < count; ++i) {
            const PORT_INFO_2* info = reinterpret_cast<const PORT_INFO_2*>(buffer.data()) + i;
            CString name(info->pPortName);
            ports.push_back({info->pPortName, info->pMonitorName, info->pDescription,
                             CZEPVLport::NetTypeFromPortName(name)});
        }
        return ports;
    }
    throw Failure("listing the spooler's ports failed: system error " +
                  std::to_string(GetLastError()));
}

int RunPorts(const Options& options) {
    std::vector<Listed> ports = ListPorts();
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Listed& port : ports) {
            list.push_back({{"name", port.name},
                            {"monitor", port.monitor},
                            {"description", port.description},
                            {"net_type", port.netType}});
        }
        PrintJson({{"ports", list}});
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const Listed& port : ports) {
        rows.push_back({port.name, port.monitor, port.description, HexValue(port.netType, 2)});
    }
    PrintTable({"PORT", "MONITOR", "DESCRIPTION", "NETWORK TYPE"}, rows);
    return kSuccess;
}

}  // namespace

Run AddPorts(CLI::App& app, const Options& options) {
    app.add_subcommand("ports", "List the spooler's ports and the network type of each");
    return [&options] { return RunPorts(options); };
}

}  // namespace korctl
