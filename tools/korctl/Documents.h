// The JSON documents of korctl printers, status and netinfo get (doc/json.md), made by
// one set of functions for the subcommands and for korctl serve. The queries behind them
// are made here too; the callers decide how failures are told.
#pragma once

#include <kordlls/kordlls.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/korctl/Common.h"

namespace korctl {

// What korctl printers reads of each printer.
struct PrinterRow {
    std::string adapterName;
    std::string portName;
    std::string nickname;
    LONG online = 0;
    ULONG dsa = ZEPVL_DSA_FAILURE;
};

// Queries every port on worker threads (RunOnWorkers: more of them at once the longer the
// printers take to answer), each port by one thread at a time, because a slow printer
// should not hold up the rest. locks, when given, holds one
// mutex per port, held for the port's queries (for ports other threads use as well);
// progress shows a progress line on stderr; also, when given, is called for each port on
// its worker after the row's queries, under the port's lock.
std::vector<PrinterRow> QueryPrinters(const std::vector<std::unique_ptr<CZEPVLport>>& ports,
                                      std::vector<std::mutex>* locks, bool progress,
                                      const std::function<void(size_t)>& also = nullptr);
// The korctl printers document, without its schema field.
nlohmann::ordered_json PrintersDocument(const std::vector<std::unique_ptr<CZEPVLport>>& ports,
                                        const std::vector<PrinterRow>& rows);
// One element of the printers list.
nlohmann::ordered_json PrinterEntry(CZEPVLport& port, const PrinterRow& row);

// What korctl status reads of one printer; every query is made even when one fails.
struct StatusReading {
    std::string label;  // the port name, else the name the printer was asked for by
    LONG online = 0;
    CBuffer panel;
    LONG panelResult = 0;
    CBuffer attributed;
    LONG attributedResult = 0;
    ULONG dsa = ZEPVL_DSA_FAILURE;
    std::string uaa;
    UINT netType = 0;
    std::vector<std::string> failures;  // one line each, for a reader
};
StatusReading ReadStatus(CZEPVLport& port, const std::string& askedFor);
nlohmann::ordered_json StatusDocument(CZEPVLport& port, const StatusReading& reading);
// The panel's text without the blanks that pad it to its width.
std::string PanelText(const CBuffer& panel);

// A network-information block and the network type it was read over.
struct NetInfoReading {
    std::string label;
    USHORT id = 0;
    LONG result = 0;
    CBuffer block;
    UINT netType = 0;
};
NetInfoReading ReadNetInfo(CZEPVLport& port, const std::string& askedFor, USHORT id, UINT netType);
nlohmann::ordered_json NetInfoDocument(const NetInfoReading& reading);
// The block as text when it is printable bytes up to a closing zero (or the end).
bool BlockText(const CBuffer& block, std::string& text);

// The port name, else what the printer was asked for by.
std::string PortLabel(CZEPVLport& port, const std::string& askedFor);

}  // namespace korctl
