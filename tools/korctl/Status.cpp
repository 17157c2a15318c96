// korctl status PRINTER: what the printer says of itself now. Every query is made even
// when one fails, so that one run shows all that can be read; each failure is one line
// on stderr and the exit code is then 1.
#include "tools/korctl/Commands.h"
#include "tools/korctl/Documents.h"
#include "tools/korctl/Session.h"

namespace korctl {
namespace {

int RunStatus(const Options& options, const std::string& printer) {
    Session session;
    std::unique_ptr<CZEPVLport> found = session.Find(printer);
    CZEPVLport& port = *found;
    StatusReading r = ReadStatus(port, printer);
    if (options.json) {
        PrintJson(StatusDocument(port, r));
    } else {
        std::vector<std::vector<std::string>> rows{
            {"printer", r.label},
            {"key", KeyText(port.Key())},
            {"on line", r.online == 0 ? "yes" : "no (" + EngineCodeBrief(r.online) + ")"},
            {"panel", r.panelResult == 0 ? PanelText(r.panel) : "-"},
            {"panel attributes",
             r.attributedResult == 0 ? Hex(r.attributed, r.attributed.GetSize()) : "-"},
            {"DSA", r.dsa == ZEPVL_DSA_FAILURE ? "-" : HexValue(r.dsa, 6)},
            {"adapter UAA", r.netType != 0 ? r.uaa : "-"},
            {"network type", HexValue(r.netType, 1)},
        };
        PrintTable({"FIELD", "VALUE"}, rows);
    }
    for (const std::string& failure : r.failures) {
        Report(failure);
    }
    return r.failures.empty() ? kSuccess : kFailure;
}

}  // namespace

Run AddStatus(CLI::App& app, const Options& options) {
    CLI::App* command = app.add_subcommand(
        "status", "A printer's on-line state, panel, DSA, adapter UAA and network type");
    command->footer(
        "Examples:\n"
        "  korctl status KOR_VOREL_4\n"
        "  korctl status 00:00:5a:10:00:05 --json");
    auto printer = std::make_shared<std::string>();
    command->add_option("PRINTER", *printer, "Key, LAN address or port name")->required();
    return [&options, printer] { return RunStatus(options, *printer); };
}

}  // namespace korctl
