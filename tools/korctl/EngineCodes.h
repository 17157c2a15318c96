// Engine result codes in words, for every message that shows one. The words come from one
// table of the codes the engines and the port give meaning to; any other code reads as
// "engine code N" alone.
#pragma once

#include <string>

namespace korctl {

// The code engines give for a printer that is off line.
constexpr long kEngineOffLine = -20;

// "off line (engine code -20)", or "engine code N" for a code the table does not know.
std::string EngineCodeText(long code);
// The short form for a table cell: "off line, -20", or "-77" for an unknown code.
std::string EngineCodeBrief(long code);
// what + ": " + EngineCodeText(code).
std::string WithCode(const std::string& what, long code);

}  // namespace korctl
