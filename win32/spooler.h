// The print spooler's port list, EnumPortsA, at levels 1 (names) and 2 (name, monitor,
// description, type).
//
// Two sources, in this order:
//   1. the registry, in the layout Windows uses:
//      HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Monitors\<monitor>\Ports\<port>,
//      monitors and their ports in RegEnumKeyExA's order; a port's description is its
//      key's "Description" (REG_SZ or REG_EXPAND_SZ), else its monitor key's, else the
//      monitor's name;
//   2. the queues of the CUPS server libcups names (CUPS_SERVER, client.conf, the local
//      socket): one port per queue, named after the queue, monitor "CUPS", described from
//      its device URI: socket, ipp, ipps, http and lpd give "Standard TCP/IP Port"; usb,
//      parallel and serial "Local Port"; any other scheme "CUPS <scheme> Port" (the
//      scheme in lower case), a queue without a device URI "CUPS Port".
// libcups (libcups.so.2) is loaded at run time, at the first listing, and kept loaded:
// the layer depends on no print library, a machine without Debian's libcups2 has no CUPS
// entries, and installing libcups2 brings no print server either way.
//
// Results, as Windows gives them: TRUE with the records, the count and the bytes used;
// when the buffer is null or smaller than the list, FALSE, last error 122, *pcbNeeded the
// bytes needed and *pcReturned 0. The records stand at the start of the buffer and their
// strings right behind the array, each zero-ended. A null pcbNeeded or pcReturned gives
// 1780, a server name other than null, "" or the local machine's name (with or without
// its leading "\\") 1722, a level other than 1 and 2 124.
//
// Choices: a CUPS server that does not answer within one second (no socket, connection
// refused, no reply in time) means no CUPS entries, as does one without queues; a server
// that refuses the listing otherwise fails the call with 1722, and a registry that cannot
// be read with the registry's code, so that a broken source never reads as an empty one.
#pragma once

#include "win32/export.h"
#include "win32/types.h"

struct PORT_INFO_1A {
    LPSTR pName;
};
struct PORT_INFO_2A {
    LPSTR pPortName;
    LPSTR pMonitorName;
    LPSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
};
typedef PORT_INFO_1A PORT_INFO_1;
typedef PORT_INFO_2A PORT_INFO_2;
typedef PORT_INFO_1A* LPPORT_INFO_1;
typedef PORT_INFO_2A* LPPORT_INFO_2;

#define PORT_TYPE_WRITE 0x0001
#define PORT_TYPE_READ 0x0002
#define PORT_TYPE_REDIRECTED 0x0004
#define PORT_TYPE_NET_ATTACHED 0x0008

extern "C" {
KORDLLS_API BOOL EnumPortsA(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                            LPDWORD pcReturned);
}
