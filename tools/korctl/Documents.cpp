#include "tools/korctl/Documents.h"

#include <optional>
#include <string_view>

#include "common/Trim.h"

#include "tools/korctl/Debug.h"
#include "tools/korctl/Progress.h"
#include "tools/korctl/Session.h"
#include "tools/korctl/Workers.h"

namespace korctl {
namespace {

void Query(CZEPVLport& port, PrinterRow& row) {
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

nlohmann::ordered_json OrNull(bool ok, nlohmann::ordered_json value) {
    return ok ? value : nlohmann::ordered_json();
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

}  // namespace

std::vector<PrinterRow> QueryPrinters(const std::vector<std::unique_ptr<CZEPVLport>>& ports,
                                      std::vector<std::mutex>* locks, bool progress,
                                      const std::function<void(size_t)>& also) {
    std::vector<PrinterRow> rows(ports.size());
    std::optional<Progress> shown;
    if (progress) {
        shown.emplace("querying printers");
    }
    RunOnWorkers(
        ports.size(),
        [&](size_t i) {
            std::unique_lock<std::mutex> hold;
            if (locks != nullptr) {
                hold = std::unique_lock<std::mutex>((*locks)[i]);
            }
            Query(*ports[i], rows[i]);
            if (also) {
                also(i);
            }
        },
        [&](size_t done) {
            if (shown) {
                shown->Update(done, ports.size());
            }
        });
    return rows;
}

nlohmann::ordered_json PrinterEntry(CZEPVLport& port, const PrinterRow& row) {
    return {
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
        {"dsa", OrNull(row.dsa != ZEPVL_DSA_FAILURE, row.dsa)},
    };
}

nlohmann::ordered_json PrintersDocument(const std::vector<std::unique_ptr<CZEPVLport>>& ports,
                                        const std::vector<PrinterRow>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < ports.size(); ++i) {
        list.push_back(PrinterEntry(*ports[i], rows[i]));
    }
    return {{"printers", list}};
}

std::string PortLabel(CZEPVLport& port, const std::string& askedFor) {
    std::string name = static_cast<const char*>(port.PortName(0));
    return name.empty() ? askedFor : name;
}

// The panel without its trailing blanks and zero bytes.
std::string PanelText(const CBuffer& panel) {
    const std::string_view bytes(reinterpret_cast<const char*>(static_cast<unsigned char*>(panel)),
                                 panel.GetSize());
    return std::string(kordlls::common::TrimRight(bytes, std::string_view(" \t\0", 3)));
}

StatusReading ReadStatus(CZEPVLport& port, const std::string& askedFor) {
    StatusReading r;
    r.label = PortLabel(port, askedFor);
    DebugContext about(r.label);
    r.online = port.IsOnLine();
    if (r.online == KORZEP_RC_OFF_LINE) {
        r.failures.push_back(r.label + " is off line (engine code " + std::to_string(r.online) +
                             ")");
    } else if (r.online != 0) {
        r.failures.push_back(WithCode(r.label + " did not answer the on-line probe", r.online));
    }
    r.panelResult = port.GetPanel(r.panel);
    if (r.panelResult != 0) {
        r.failures.push_back(
            WithCode("reading the panel of " + r.label + " failed", r.panelResult));
    }
    r.attributedResult = port.GetPanelAndAttributes(r.attributed);
    if (r.attributedResult != 0) {
        r.failures.push_back(
            WithCode("reading the panel attributes of " + r.label + " failed", r.attributedResult));
    }
    r.dsa = port.GetCurrentDSA();
    if (r.dsa == ZEPVL_DSA_FAILURE) {
        r.failures.push_back(DsaFailure(port, r.label));
    }
    r.uaa = Address(port.AdapterUAA());
    r.netType = port.MostRecentlyUsedNetType();
    if (r.netType == 0) {
        r.failures.push_back("reading the adapter UAA of " + r.label +
                             " failed on every network type");
    }
    return r;
}

nlohmann::ordered_json StatusDocument(CZEPVLport& port, const StatusReading& r) {
    return {
        {"key", KeyText(port.Key())},
        {"port_name", static_cast<const char*>(port.PortName(0))},
        {"handle", port.PrinterHandle()},
        {"online", r.online == 0},
        {"online_code", r.online},
        {"panel", OrNull(r.panelResult == 0, PanelText(r.panel))},
        {"panel_code", r.panelResult},
        {"panel_attributes",
         OrNull(r.attributedResult == 0, Hex(r.attributed, r.attributed.GetSize()))},
        {"panel_attributes_code", r.attributedResult},
        {"dsa", OrNull(r.dsa != ZEPVL_DSA_FAILURE, r.dsa)},
        {"uaa", OrNull(r.netType != 0, r.uaa)},
        {"net_type", r.netType},
    };
}

bool BlockText(const CBuffer& block, std::string& text) {
    const unsigned char* bytes = block;
    ULONG size = block.GetSize();
    ULONG length = 0;
    while (length < size && bytes[length] != 0) {
        if (bytes[length] < 0x20 || bytes[length] == 0x7F) {
            return false;
        }
        ++length;
    }
    if (length + 1 < size || size == 0) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
}

NetInfoReading ReadNetInfo(CZEPVLport& port, const std::string& askedFor, USHORT id, UINT netType) {
    NetInfoReading r;
    r.label = PortLabel(port, askedFor);
    r.id = id;
    DebugContext about(r.label);
    r.result = port.ZEPGetNetInfo(id, r.block, netType);
    r.netType = netType != 0 ? netType : port.MostRecentlyUsedNetType();
    return r;
}

nlohmann::ordered_json NetInfoDocument(const NetInfoReading& r) {
    std::string text;
    bool isText = BlockText(r.block, text);
    return {{"port_name", r.label},
            {"id", r.id},
            {"net_type", r.netType},
            {"length", r.block.GetSize()},
            {"hex", Hex(r.block, r.block.GetSize())},
            {"text", OrNull(isText, text)}};
}

}  // namespace korctl
