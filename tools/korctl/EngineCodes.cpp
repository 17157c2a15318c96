#include "tools/korctl/EngineCodes.h"

#include <atomic>
#include <vector>

namespace korctl {
namespace {

struct CodeWords {
    long code;
    const char* words;
};

// The codes every engine shares, and the module's and the port's own.
const CodeWords kSharedWords[] = {
    {KORZEP_RC_UNKNOWN_PRINTER, "no such printer handle"},
    {KORZEP_RC_UNKNOWN_COMMAND, "command not understood"},
    {KORZEP_RC_NET_UNREACHABLE, "network type not reachable"},
    {KORZEP_RC_NO_SUCH_INFO, "no such information block"},
    {KORZEP_RC_BAD_ARGUMENT, "bad argument"},
    {KORZEP_RC_OUT_OF_MEMORY, "out of memory"},
    {KORZEP_RC_UNKNOWN_APP, "application not registered"},
    {KORZEP_RC_NO_CONFIGURATION, "no usable configuration"},
    {KORZEP_RC_UNKNOWN_PORT, "no such printer"},
    {KORZEP_RC_NOT_SUBSCRIBED, "not subscribed"},
    {KORZEP_RC_TOO_MANY_APPS, "too many applications"},
    {KORZEP_RC_REPLY_TOO_SMALL, "buffer too small"},
    {KORZEP_RC_OFF_LINE, "off line"},
    {ZEPVL_RC_SHORT_PACKET, "packet too short"},
    {KORZEP_RC_NO_ENTRY_POINT, "entry point missing from the engine"},
};

std::atomic<CKorZepDll*> g_engine{nullptr};
// Cleared at the first KORZEP_RC_NO_ENTRY_POINT: an engine without ZepDescribe is not
// asked again, which would write a debug text each time.
std::atomic<bool> g_describes{false};

// The engine's text for code, empty when it gives none.
std::string Described(long code) {
    CKorZepDll* engine = g_engine.load();
    if (engine == nullptr || !g_describes.load()) {
        return std::string();
    }
    std::vector<char> text(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        USHORT length = static_cast<USHORT>(text.size());
        LONG result = engine->ZepDescribe(static_cast<LONG>(code), text.data(), &length);
        if (result == 0 && length <= text.size()) {
            return std::string(text.data(), length);
        }
        if (result == KORZEP_RC_NO_ENTRY_POINT) {
            g_describes = false;
        }
        if (result != KORZEP_RC_REPLY_TOO_SMALL || length <= text.size()) {
            break;
        }
        text.resize(length);
    }
    return std::string();
}

std::string Words(long code) {
    // Code 0 asks the engine for its refusal, not for words.
    std::string words = code != 0 ? Described(code) : std::string();
    if (!words.empty()) {
        return words;
    }
    for (const CodeWords& entry : kSharedWords) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    return std::string();
}

}  // namespace

EngineWords::EngineWords(CKorZepDll& engine) {
    g_engine = &engine;
    g_describes = true;
}

EngineWords::~EngineWords() {
    g_engine = nullptr;
}

std::string EngineCodeText(long code) {
    std::string number = "engine code " + std::to_string(code);
    const std::string words = Words(code);
    std::string text = words.empty() ? number : words + " (" + number + ")";
    if (code == KORZEP_RC_NO_CONFIGURATION) {
        const std::string reason = Described(KORZEP_DESCRIBE_REFUSAL);
        if (!reason.empty()) {
            text += ": " + reason;
        }
    }
    return text;
}

std::string EngineCodeBrief(long code) {
    const std::string words = Words(code);
    return words.empty() ? std::to_string(code) : words + ", " + std::to_string(code);
}

std::string WithCode(const std::string& what, long code) {
    return what + ": " + EngineCodeText(code);
}

}  // namespace korctl
