// korctl --engine sim|snmp|PATH: which KorZep.DLL the module loads. The choice becomes
// the one folder of $KORDLLS_DLL_PATH before the module loads its engine, so it wins
// over the variable and over the installed default.
#pragma once

#include <string>

namespace korctl {

// sim and snmp name the engines built or installed with korctl (the build tree's
// engines/NAME beside bin/, else the plug-in folder beside korctl's library, else the
// configured one or $KORDLLS_PLUGIN_DIR when set; with snmp/ below it for snmp);
// anything else is a folder holding KorZep.DLL, or the path of such a file. UsageError
// when no engine is there.
void SelectEngine(const std::string& choice);

}  // namespace korctl
