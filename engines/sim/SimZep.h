// What a host can know of the simulated fleet engine beyond the engine interface: the
// message by which alerts reach a subscribed window. Its codes are the shared ones of
// KorZep.h, and whatever codes a fleet file makes a printer refuse with.
#pragma once

#include "win32/window.h"

// Posted to a subscribed window for each alert: wParam is the printer handle, lParam the
// alert word (one or more ALERTS class bits).
#define SIMZEP_WM_ALERT (WM_USER + 0x0100)
