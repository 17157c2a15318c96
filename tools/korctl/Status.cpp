// korctl status PRINTER: what the printer says of itself now. Every query is made even
// when one fails, so that one run shows all that can be read; each failure is one line
// on stderr and the exit code is then 1.
#include "tools/korctl/Commands.h"
#include "tools/korctl/Debug.h"
#include "tools/korctl/Session.h"
#include "tools/korctl/Text.h"

namespace korctl {
namespace {

// Panels are padded with blanks to their width; the padding is not part of the text.
std::string Text(const CBuffer& buffer) {
    return TrimRight(std::string(reinterpret_cast<const char*>(static_cast<unsigned char*>(buffer)),
                                 buffer.GetSize()));
}

// GetCurrentDSA gives no code when it fails: the same request, sent again, tells it.
std::string DsaFailure(CZEPVLport& port, const std::string& label) {
    CBuffer request(zepwire::kCurrentDsaRequest, sizeof zepwire::kCurrentDsaRequest);
    CBuffer reply;
    LONG code = port.SendBidi(zepwire::kBidiCommand, request, reply, 0);
    std::string what = "reading the DSA of " + label + " failed";
    if (code != 0) {
        return WithCode(what, code);
    }
    return what + ": the reply is " + std::to_string(reply.GetSize()) + " bytes, not 4";
}

int RunStatus(const Options& options, const std::string& printer) {
    Session session;
    std::unique_ptr<CZEPVLport> found = session.Find(printer);
    CZEPVLport& port = *found;
    std::string name = static_cast<const char*>(port.PortName(0));
    std::string label = name.empty() ? printer : name;
    DebugContext about(label);
    std::vector<std::string> failures;

    LONG online = port.IsOnLine();
    if (online == kEngineOffLine) {
        failures.push_back(label + " is off line (engine code " + std::to_string(online) + ")");
    } else if (online != 0) {
        failures.push_back(WithCode(label + " did not answer the on-line probe", online));
    }
    CBuffer panel;
    LONG panelResult = port.GetPanel(panel);
    if (panelResult != 0) {
        failures.push_back(WithCode("reading the panel of " + label + " failed", panelResult));
    }
    CBuffer attributed;
    LONG attributedResult = port.GetPanelAndAttributes(attributed);
    if (attributedResult != 0) {
        failures.push_back(
            WithCode("reading the panel attributes of " + label + " failed", attributedResult));
    }
    ULONG dsa = port.GetCurrentDSA();
    if (dsa == ZEPVL_DSA_FAILURE) {
        failures.push_back(DsaFailure(port, label));
    }
    std::string uaa = Address(port.AdapterUAA());
    UINT netType = port.MostRecentlyUsedNetType();
    if (netType == 0) {
        failures.push_back("reading the adapter UAA of " + label + " failed on every network type");
    }

    if (options.json) {
        auto orNull = [](bool ok, nlohmann::ordered_json value) {
            return ok ? value : nlohmann::ordered_json();
        };
        PrintJson({
            {"key", KeyText(port.Key())},
            {"port_name", name},
            {"handle", port.PrinterHandle()},
            {"online", online == 0},
            {"online_code", online},
            {"panel", orNull(panelResult == 0, Text(panel))},
            {"panel_code", panelResult},
            {"panel_attributes",
             orNull(attributedResult == 0, Hex(attributed, attributed.GetSize()))},
            {"panel_attributes_code", attributedResult},
            {"dsa", orNull(dsa != ZEPVL_DSA_FAILURE, dsa)},
            {"uaa", orNull(netType != 0, uaa)},
            {"net_type", netType},
        });
    } else {
        std::vector<std::vector<std::string>> rows{
            {"printer", label},
            {"key", KeyText(port.Key())},
            {"on line", online == 0 ? "yes" : "no (" + EngineCodeBrief(online) + ")"},
            {"panel", panelResult == 0 ? Text(panel) : "-"},
            {"panel attributes",
             attributedResult == 0 ? Hex(attributed, attributed.GetSize()) : "-"},
            {"DSA", dsa == ZEPVL_DSA_FAILURE ? "-" : HexValue(dsa, 6)},
            {"adapter UAA", netType != 0 ? uaa : "-"},
            {"network type", HexValue(netType, 1)},
        };
        PrintTable({"FIELD", "VALUE"}, rows);
    }
    for (const std::string& failure : failures) {
        Report(failure);
    }
    return failures.empty() ? kSuccess : kFailure;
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
