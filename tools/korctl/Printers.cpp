// korctl printers: every printer the engine enumerates, with live status. Ports are made
// and destroyed on the main thread; their queries run on worker threads, each port
// queried by one thread at a time, because a slow printer should not hold up the rest.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "tools/korctl/Commands.h"
#include "tools/korctl/Debug.h"
#include "tools/korctl/Progress.h"
#include "tools/korctl/Session.h"
#include "tools/korctl/Validators.h"

namespace korctl {
namespace {

const unsigned kWorkers = 32;

struct Row {
    std::string adapterName;
    std::string portName;
    std::string nickname;
    LONG online = 0;
    ULONG dsa = ZEPVL_DSA_FAILURE;
};

void Query(CZEPVLport& port, Row& row) {
    row.portName = static_cast<const char*>(port.PortName(0));
    DebugContext about(row.portName.empty() ? KeyText(port.Key()) : row.portName);
    row.adapterName = static_cast<const char*>(port.AdapterName(0));
    // The nickname is kept on the adapter's own network types only.
    row.nickname = static_cast<const char*>(port.AdapterNickName(zepwire::kNetDefault));
    if (row.nickname.empty()) {
        row.nickname = static_cast<const char*>(port.AdapterNickName(4));
    }
    row.online = port.IsOnLine();
    row.dsa = port.GetCurrentDSA();
}

void QueryAll(std::vector<std::unique_ptr<CZEPVLport>>& ports, std::vector<Row>& rows) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::vector<std::thread> workers;
    unsigned count = static_cast<unsigned>(std::min<size_t>(kWorkers, ports.size()));
    for (unsigned w = 0; w < count; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < ports.size(); i = next++) {
                Query(*ports[i], rows[i]);
                ++done;
            }
        });
    }
    {
        Progress progress("querying printers");
        while (done.load() < ports.size()) {
            progress.Update(done.load(), ports.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

int RunPrinters(const Options& options, UINT host) {
    Session session;
    std::vector<PRTINFO> records = session.Enumerate(host);
    std::vector<std::unique_ptr<CZEPVLport>> ports;
    for (PRTINFO& record : records) {
        ports.push_back(std::make_unique<CZEPVLport>(&record));
    }
    std::vector<Row> rows(ports.size());
    QueryAll(ports, rows);

    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (size_t i = 0; i < ports.size(); ++i) {
            CZEPVLport& port = *ports[i];
            const Row& row = rows[i];
            list.push_back({
                {"key", KeyText(port.Key())},
                {"lan_address", Address(reinterpret_cast<unsigned char*>(port.LanAddress()))},
                {"port_number", port.PortNumber()},
                {"adapter_type", port.AdapterType()},
                {"family", Family(port)},
                {"handle", port.PrinterHandle()},
                {"adapter_name", row.adapterName},
                {"port_name", row.portName},
                {"nickname", row.nickname},
                {"online", row.online == 0},
                {"online_code", row.online},
                {"dsa", row.dsa == ZEPVL_DSA_FAILURE ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(row.dsa)},
            });
        }
        PrintJson({{"printers", list}});
        return kSuccess;
    }
    std::vector<std::vector<std::string>> table;
    for (size_t i = 0; i < ports.size(); ++i) {
        CZEPVLport& port = *ports[i];
        const Row& row = rows[i];
        table.push_back(
            {KeyText(port.Key()), Address(reinterpret_cast<unsigned char*>(port.LanAddress())),
             std::to_string(port.PortNumber()), Family(port), std::to_string(port.PrinterHandle()),
             row.adapterName, row.portName, row.nickname,
             row.online == 0 ? "yes" : "no (" + EngineCodeBrief(row.online) + ")",
             row.dsa == ZEPVL_DSA_FAILURE ? "-" : HexValue(row.dsa, 6)});
    }
    PrintTable({"KEY", "LAN ADDRESS", "PORT", "FAMILY", "HANDLE", "ADAPTER", "PORT NAME",
                "NICKNAME", "ON LINE", "DSA"},
               table);
    return kSuccess;
}

}  // namespace

Run AddPrinters(CLI::App& app, const Options& options) {
    CLI::App* command =
        app.add_subcommand("printers", "List every printer the engine enumerates, with status");
    command->footer(
        "Examples:\n"
        "  korctl printers --host 1\n"
        "  korctl printers -o port-name,nickname,on-line --no-headers");
    auto host = std::make_shared<std::string>("0");
    command->add_option("--host", *host, "Only the printers of this host (0: every host)")
        ->check(NumberUpTo(0xFFFFFFFF, "host"));
    return [&options, host] {
        return RunPrinters(options, static_cast<UINT>(ParseNumber(*host, 0xFFFFFFFF, "host")));
    };
}

}  // namespace korctl
