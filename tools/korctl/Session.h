// korctl's hold on the engine: one engine client for the whole run (so the application
// stays registered while ports come and go), the printers it enumerates, and the port
// of a printer named on the command line. Ports are made and destroyed on the main
// thread only: the engine client's process-wide count is not locked.
#pragma once

#include <kordlls/kordlls.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/korctl/EngineCodes.h"

namespace korctl {

class Session {
public:
    // Failure when the engine cannot be loaded (naming the folders searched) or refuses
    // to register korctl. The engine's path is named in --debug lines from then on.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Every printer of host (0: all hosts); Failure with the engine's code in words (with
    // the engine's reason where it refused its configuration).
    std::vector<PRTINFO> Enumerate(UINT host);
    // PRINTER by key (16 hexadecimal digits), LAN address (six bytes with ':' or '-'), or
    // port name; Failure when none or several match.
    std::unique_ptr<CZEPVLport> Find(const std::string& printer);

private:
    // Loaded before the client so that the engine's texts while it registers korctl
    // already name its path; held for the path only.
    HMODULE engine_;
    CKorZepDll client_;
    // From here on, and until the client goes, codes are in the engine's words first.
    EngineWords words_;
};

// "Ostra", "Vorel", "Tessel" or "unknown", by the port's adapter-family tests.
std::string Family(CZEPVLport& port);

}  // namespace korctl
