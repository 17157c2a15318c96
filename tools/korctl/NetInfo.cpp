// korctl netinfo get|set PRINTER ID: one network-information block of the printer's
// adapter. Without --type the port tries its network types in turn and the one that
// answered is shown.
#include <iostream>

#include "tools/korctl/Commands.h"
#include "tools/korctl/Debug.h"
#include "tools/korctl/Documents.h"
#include "tools/korctl/Session.h"
#include "tools/korctl/Validators.h"

namespace korctl {
namespace {

struct Arguments {
    std::string printer;
    std::string id;
    std::string type = "0";
    std::string hex;
    std::string text;
    bool hexGiven = false;
    bool textGiven = false;
};

int RunGet(const Options& options, const Arguments& a) {
    USHORT id = static_cast<USHORT>(ParseNumber(a.id, 0xFFFF, "information id"));
    UINT type = static_cast<UINT>(ParseNumber(a.type, 0xFFFFFFFF, "network type"));
    Session session;
    std::unique_ptr<CZEPVLport> port = session.Find(a.printer);
    NetInfoReading r = ReadNetInfo(*port, a.printer, id, type);
    if (r.result != 0) {
        throw Failure(WithCode(
            "reading information " + HexValue(id, 1) + " of " + r.label + " failed", r.result));
    }
    if (options.json) {
        PrintJson(NetInfoDocument(r));
    } else {
        std::string text;
        bool isText = BlockText(r.block, text);
        PrintTable({"FIELD", "VALUE"}, {{"printer", r.label},
                                        {"information id", HexValue(id, 1)},
                                        {"network type", HexValue(r.netType, 1)},
                                        {"length", std::to_string(r.block.GetSize())},
                                        {"bytes", Hex(r.block, r.block.GetSize())},
                                        {"text", isText ? text : "-"}});
    }
    return kSuccess;
}

int RunSet(const Options& options, const Arguments& a) {
    USHORT id = static_cast<USHORT>(ParseNumber(a.id, 0xFFFF, "information id"));
    UINT type = static_cast<UINT>(ParseNumber(a.type, 0xFFFFFFFF, "network type"));
    if (a.hexGiven == a.textGiven) {
        throw UsageError("netinfo set takes one of --hex and --text");
    }
    std::vector<unsigned char> data;
    if (a.hexGiven) {
        data = ParseHex(a.hex);
    } else {
        // Text blocks, as the nickname, carry their closing zero.
        data.assign(a.text.begin(), a.text.end());
        data.push_back(0);
    }
    if (data.size() > 0xFFFF) {
        throw UsageError("a block has at most 65535 bytes");
    }
    Session session;
    std::unique_ptr<CZEPVLport> port = session.Find(a.printer);
    std::string label = PortLabel(*port, a.printer);
    DebugContext about(label);
    CBuffer block(data.data(), static_cast<ULONG>(data.size()));
    LONG result = port->ZEPSetNetInfo(id, block, type);
    if (result != 0) {
        throw Failure(WithCode(
            "writing information " + HexValue(id, 1) + " of " + label + " failed", result));
    }
    UINT used = port->MostRecentlyUsedNetType();
    if (options.json) {
        PrintJson({{"port_name", label}, {"id", id}, {"net_type", used}, {"length", data.size()}});
    } else {
        std::cout << "wrote " << data.size() << " bytes of information " << HexValue(id, 1)
                  << " to " << label << " over network type " << HexValue(used, 1) << std::endl;
    }
    return kSuccess;
}

void AddCommon(CLI::App* command, Arguments& a) {
    command->add_option("PRINTER", a.printer, "Key, LAN address or port name")->required();
    command->add_option("ID", a.id, "Information id, decimal or 0x hexadecimal")
        ->required()
        ->check(NumberUpTo(0xFFFF, "information id"));
    command->add_option("--type", a.type, "Network type (0: try 0x20, 2, then 4)")
        ->check(NumberUpTo(0xFFFFFFFF, "network type"));
}

}  // namespace

Run AddNetInfo(CLI::App& app, const Options& options) {
    CLI::App* command = app.add_subcommand("netinfo", "Read or write a network-information block");
    command->footer("Examples:\n  korctl netinfo get KOR_OSTRA_1 5");
    command->require_subcommand(1);
    auto a = std::make_shared<Arguments>();
    CLI::App* get = command->add_subcommand("get", "Read a block");
    get->footer(
        "Examples:\n"
        "  korctl netinfo get KOR_OSTRA_1 5            (the adapter's nickname)\n"
        "  korctl netinfo get KOR_OSTRA_1 0x81 --type 2 --json");
    AddCommon(get, *a);
    CLI::App* set = command->add_subcommand("set", "Write a block");
    set->footer(
        "Examples:\n"
        "  korctl netinfo set KOR_OSTRA_1 5 --text reception\n"
        "  korctl netinfo set KOR_OSTRA_1 0x42 --hex 01:02:03");
    AddCommon(set, *a);
    CLI::Option* hex = set->add_option("--hex", a->hex, "The block as hexadecimal bytes");
    CLI::Option* text =
        set->add_option("--text", a->text, "The block as text, written with its closing zero");
    hex->excludes(text);
    return [&options, a, get, hex, text] {
        if (get->parsed()) {
            return RunGet(options, *a);
        }
        a->hexGiven = hex->count() != 0;
        a->textGiven = text->count() != 0;
        return RunSet(options, *a);
    };
}

}  // namespace korctl
