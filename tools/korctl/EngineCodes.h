// Engine result codes in words, for every message that shows one. The engine in use is
// asked first (ZepDescribe); the shared codes of the engine interface and the module's own
// have words here; any other code reads as "engine code N" alone.
#pragma once

#include <kordlls/kordlls.h>

#include <string>

namespace korctl {

// While it lives, codes are put in words by this engine first, from any thread; it must
// outlive every message made meanwhile. One at a time.
class EngineWords {
public:
    explicit EngineWords(CKorZepDll& engine);
    ~EngineWords();
    EngineWords(const EngineWords&) = delete;
    EngineWords& operator=(const EngineWords&) = delete;
};

// "off line (engine code -20)", or "engine code N" for a code without words. For
// KORZEP_RC_NO_CONFIGURATION, the engine's reason follows: "...: FILE:LINE: what".
std::string EngineCodeText(long code);
// The short form for a table cell: "off line, -20", or "-77" for a code without words.
std::string EngineCodeBrief(long code);
// what + ": " + EngineCodeText(code).
std::string WithCode(const std::string& what, long code);

}  // namespace korctl
