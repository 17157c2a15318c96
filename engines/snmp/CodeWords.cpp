/*
 * Turns a result code into a short phrase in two steps: a search of a small table of fixed codes,
 * then arithmetic that recovers an SNMP error-status from the code and picks its name from a list.
 * A code that neither step matches gives an empty string.
 */
#include "engines/snmp/CodeWords.h"

#include <iterator>

#include "engines/snmp/SnmpZep.h"
#include "module/engine/KorZep.h"

namespace snmpzep {
namespace {

struct Words {
    int32_t code;
    const char* words;
};

const Words kWords[] = {
    {KORZEP_RC_NO_CONFIGURATION, "targets file refused"},
    {SNMPZEP_RC_UNKNOWN_COMMAND, "request not mapped to SNMP"},
    {SNMPZEP_RC_READ_ONLY, "no write community for this printer"},
    {SNMPZEP_RC_NOT_WRITABLE, "no SNMP object to write"},
    {SNMPZEP_RC_SEND_FAILED, "the request could not be sent"},
    {SNMPZEP_RC_CREDENTIALS_REFUSED, "the agent refused the v3 credentials"},
};

// RFC 3416's error-status names, from 1.
const char* const kErrorStatus[] = {"tooBig",
                                    "noSuchName",
                                    "badValue",
                                    "readOnly",
                                    "genErr",
                                    "noAccess",
                                    "wrongType",
                                    "wrongLength",
                                    "wrongEncoding",
                                    "wrongValue",
                                    "noCreation",
                                    "inconsistentValue",
                                    "resourceUnavailable",
                                    "commitFailed",
                                    "undoFailed",
                                    "authorizationError",
                                    "notWritable",
                                    "inconsistentName"};

}  // namespace

std::string CodeWords(int32_t code) {
    for (const Words& entry : kWords) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    // The agent's error-status was subtracted from SNMPZEP_RC_AGENT_ERROR to make the code, so
    // subtracting the code gives it back: SNMPZEP_RC_AGENT_ERROR - 2 yields status 2, which is
    // kErrorStatus[1], "noSuchName".
    const int32_t status = SNMPZEP_RC_AGENT_ERROR - code;
    // The list has 18 names, so 1 to 18 are valid; 0 and unrelated codes must not reach the index
    // below.
    if (status >= 1 && status <= static_cast<int32_t>(std::size(kErrorStatus))) {
        return std::string("the agent answered ") + kErrorStatus[status - 1];
    }
    return std::string();
}

}  // namespace snmpzep
