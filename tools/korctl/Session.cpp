#include "tools/korctl/Session.h"

#include <dlfcn.h>

#include <cstring>

#include "tools/korctl/Common.h"
#include "tools/korctl/Debug.h"
#include "tools/korctl/PrinterName.h"

namespace korctl {
namespace {

// The engine's callback has no context: one enumeration at a time fills this.
std::vector<PRTINFO>* g_records = nullptr;

USHORT Collect(PRTINFO* info) {
    g_records->push_back(*info);
    return 1;
}

// The folders the loader searches, for a reader: ", " between them.
std::string SearchPath() {
    std::string list(KorGetDllSearchPath(nullptr, 0), '\0');
    list.resize(KorGetDllSearchPath(list.data(), static_cast<DWORD>(list.size() + 1)));
    std::string shown;
    for (char c : list) {
        shown += c == ':' ? std::string(", ") : std::string(1, c);
    }
    return shown.empty() ? "no folder" : shown;
}

// The file the loader mapped at module's base address.
std::string PathOf(HMODULE module) {
    Dl_info info{};
    if (module != nullptr && dladdr(reinterpret_cast<void*>(module), &info) != 0 &&
        info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return "KorZep.DLL";
}

HMODULE LoadForItsPath() {
    HMODULE engine = LoadLibraryA("KorZep.DLL");
    if (engine != nullptr) {
        SetDebugEngine(PathOf(engine));
    }
    return engine;
}

}  // namespace

Session::Session() : engine_(LoadForItsPath()), words_(client_) {
    if (!client_.Loaded()) {
        throw Failure("the engine KorZep.DLL could not be loaded; searched " + SearchPath() +
                      " ($KORDLLS_DLL_PATH, then beside libkordlls.so, then the plug-in folder)");
    }
    if (client_.GetAppId() < 0) {
        throw Failure(WithCode("the engine refused to register korctl", client_.GetAppId()));
    }
}

Session::~Session() {
    if (engine_ != nullptr) {
        FreeLibrary(engine_);
    }
}

std::vector<PRTINFO> Session::Enumerate(UINT host) {
    std::vector<PRTINFO> records;
    g_records = &records;
    LONG result = client_.ZepEnumPrinters(host, Collect);
    g_records = nullptr;
    if (result != 0) {
        throw Failure(WithCode("enumerating the printers failed", result));
    }
    return records;
}

std::unique_ptr<CZEPVLport> Session::Find(const std::string& printer) {
    const PrinterName parsed = ParsePrinterName(printer);
    if (parsed.byKey || parsed.byAddress) {
        std::vector<PRTINFO> records = Enumerate(0);
        std::unique_ptr<CZEPVLport> found;
        int matches = 0;
        for (PRTINFO& record : records) {
            auto port = std::make_unique<CZEPVLport>(&record);
            bool match = parsed.byKey ? port->Key() == parsed.key
                                      : std::memcmp(port->LanAddress(), parsed.lan.data(), 6) == 0;
            if (match) {
                ++matches;
                found = std::move(port);
            }
        }
        if (matches > 1) {
            throw Failure("'" + printer + "' matches " + std::to_string(matches) +
                          " printers; name one by its key or port name");
        }
        if (found) {
            return found;
        }
    }
    std::vector<PRTINFO> records;
    CString name = printer.c_str();
    g_records = &records;
    LONG result = client_.ZepEnumSpecificPort(0, name, Collect);
    g_records = nullptr;
    if (result != 0) {
        throw Failure(WithCode("no printer '" + printer + "'", result));
    }
    if (records.empty()) {
        throw Failure("no printer '" + printer + "'");
    }
    return std::make_unique<CZEPVLport>(&records.front());
}

std::string Family(CZEPVLport& port) {
    if (port.IsOstra()) {
        return "Ostra";
    }
    if (port.IsVorel()) {
        return "Vorel";
    }
    if (port.IsTessel()) {
        return "Tessel";
    }
    return "unknown";
}

}  // namespace korctl
