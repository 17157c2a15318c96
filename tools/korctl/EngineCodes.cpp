#include "tools/korctl/EngineCodes.h"

#include <kordlls/kordlls.h>

#include <iterator>

namespace korctl {
namespace {

struct CodeWords {
    long code;
    const char* words;
};

// The simulated fleet's codes, the engine interface's and the port's own. An engine that
// gives another code gets no guessed meaning.
const CodeWords kWords[] = {
    {-2, "no such printer handle"},
    {-3, "command not understood"},
    {-5, "network type not reachable"},
    {-6, "no such information block"},
    {-7, "bad argument"},
    {ZEPVL_RC_NO_MEMORY, "out of memory"},
    {-9, "application not registered"},
    {-11, "fleet file refused"},
    {-13, "no such printer"},
    {-14, "not subscribed"},
    {-15, "too many applications"},
    {KORZEP_RC_REPLY_TOO_SMALL, "buffer too small"},
    {kEngineOffLine, "off line"},
    {-40, "refused"},
    {ZEPVL_RC_SHORT_PACKET, "packet too short"},
    {KORZEP_RC_NO_ENTRY_POINT, "entry point missing from the engine"},
};

const char* Words(long code) {
    for (const CodeWords& entry : kWords) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    return nullptr;
}

}  // namespace

std::string EngineCodeText(long code) {
    std::string number = "engine code " + std::to_string(code);
    const char* words = Words(code);
    return words != nullptr ? std::string(words) + " (" + number + ")" : number;
}

std::string EngineCodeBrief(long code) {
    const char* words = Words(code);
    return words != nullptr ? std::string(words) + ", " + std::to_string(code)
                            : std::to_string(code);
}

std::string WithCode(const std::string& what, long code) {
    return what + ": " + EngineCodeText(code);
}

}  // namespace korctl
