// What a host can know of the SNMP engine beyond the engine interface: the codes of its
// own, beside the shared ones of KorZep.h (of which it gives -2, -6, -7, -8, -9, -11, -13,
// -14, -15, -18 and -20), and the message by which alerts reach a subscribed window.
#pragma once

#include "win32/window.h"

// A bidi command, or a request under it, that the engine does not map to SNMP.
#define SNMPZEP_RC_UNKNOWN_COMMAND (-40)
// A write to a target without a write community (v1, v2c).
#define SNMPZEP_RC_READ_ONLY (-41)
// A write of a block that has no SNMP object behind it.
#define SNMPZEP_RC_NOT_WRITABLE (-42)
// The request could not be sent (no session, a transport error).
#define SNMPZEP_RC_SEND_FAILED (-43)
// A v3 agent refused the credentials of the request (its answer was a report).
#define SNMPZEP_RC_CREDENTIALS_REFUSED (-44)
// An agent's error-status e (1 to 18 in RFC 3416) comes back as SNMPZEP_RC_AGENT_ERROR - e:
// notWritable (17) is -117, noAccess (6) -106, authorizationError (16) -116.
#define SNMPZEP_RC_AGENT_ERROR (-100)

// Posted to a subscribed window for each alert: wParam is the printer handle, lParam the
// alert word (one ALERTS class bit), as the simulated engine posts them.
#define SNMPZEP_WM_ALERT (WM_USER + 0x0100)
