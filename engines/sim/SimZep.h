// What a host can know of the simulated fleet engine beyond the engine interface: the
// codes it refuses with and the message by which alerts reach a subscribed window.
// Every code is negative and none is the reply-too-small code (-18).
#pragma once

#include "win32/window.h"

// A registration id that is not, or no longer, registered.
#define SIMZEP_RC_UNKNOWN_APP (-9)
// A printer handle of no printer in the fleet.
#define SIMZEP_RC_UNKNOWN_PRINTER (-2)
// A bidi command, or a request under it, that no printer understands.
#define SIMZEP_RC_UNKNOWN_COMMAND (-3)
// The printer does not answer on that network type.
#define SIMZEP_RC_NET_UNREACHABLE (-5)
// No network-information block of that id on that network type.
#define SIMZEP_RC_NO_SUCH_INFO (-6)
// A null pointer where the call needs a buffer, or a window that is not one.
#define SIMZEP_RC_BAD_ARGUMENT (-7)
// The fleet file was refused: nothing is enumerated.
#define SIMZEP_RC_NO_FLEET (-11)
// No port of that name.
#define SIMZEP_RC_UNKNOWN_PORT (-13)
// Releasing a subscription that does not exist.
#define SIMZEP_RC_NOT_SUBSCRIBED (-14)
// The code a printer of offline-after goes off line with when the fleet gives none.
#define SIMZEP_RC_OFF_LINE (-20)
// Every registration id is taken.
#define SIMZEP_RC_TOO_MANY_APPS (-15)

// Posted to a subscribed window for each alert: wParam is the printer handle, lParam the
// alert word (one or more ALERTS class bits).
#define SIMZEP_WM_ALERT (WM_USER + 0x0100)
