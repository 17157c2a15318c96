// korctl printers: every printer the engine enumerates, with live status. Ports are made
// and destroyed on the main thread; their queries run on worker threads.
#include <memory>

#include "tools/korctl/Commands.h"
#include "tools/korctl/Documents.h"
#include "tools/korctl/Session.h"
#include "tools/korctl/Validators.h"

namespace korctl {
namespace {

int RunPrinters(const Options& options, UINT host) {
    Session session;
    std::vector<PRTINFO> records = session.Enumerate(host);
    std::vector<std::unique_ptr<CZEPVLport>> ports;
    for (PRTINFO& record : records) {
        ports.push_back(std::make_unique<CZEPVLport>(&record));
    }
    std::vector<PrinterRow> rows = QueryPrinters(ports, nullptr, true);

    if (options.json) {
        PrintJson(PrintersDocument(ports, rows));
        return kSuccess;
    }
    std::vector<std::vector<std::string>> table;
    for (size_t i = 0; i < ports.size(); ++i) {
        CZEPVLport& port = *ports[i];
        const PrinterRow& row = rows[i];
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
