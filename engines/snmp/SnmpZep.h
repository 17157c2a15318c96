// What a host can know of the SNMP engine beyond the engine interface: the codes it
// refuses with and the message by which alerts reach a subscribed window. Every code is
// negative and none is the reply-too-small code (-18).
#pragma once

#include "win32/window.h"

// A printer handle of no target.
#define SNMPZEP_RC_UNKNOWN_PRINTER (-2)
// No network-information block of that id.
#define SNMPZEP_RC_NO_SUCH_INFO (-6)
// A null pointer where the call needs a buffer, a window that is not one, or a value the
// agent cannot take (a nickname with control bytes).
#define SNMPZEP_RC_BAD_ARGUMENT (-7)
// A registration id that is not, or no longer, registered.
#define SNMPZEP_RC_UNKNOWN_APP (-9)
// The targets file was refused: nothing is enumerated.
#define SNMPZEP_RC_NO_TARGETS (-11)
// No port of that name.
#define SNMPZEP_RC_UNKNOWN_PORT (-13)
// Releasing a subscription that does not exist.
#define SNMPZEP_RC_NOT_SUBSCRIBED (-14)
// Every registration id is taken.
#define SNMPZEP_RC_TOO_MANY_APPS (-15)
// The agent did not answer within its time-out and retries, or reports the device down.
#define SNMPZEP_RC_OFF_LINE (-20)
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
