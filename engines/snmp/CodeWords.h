// The SNMP engine's words for the codes it gives (SnmpZep.h), as ZepDescribe hands them
// out: the codes of its own, and the shared no-configuration code in its terms.
#pragma once

#include <cstdint>
#include <string>

namespace snmpzep {

// Empty for a code the engine has no words of its own for.
std::string CodeWords(int32_t code);

}  // namespace snmpzep
