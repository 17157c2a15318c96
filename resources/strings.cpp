#include "resources/strings.h"

#include "resources/resource.h"

const KOR_STRING_RESOURCE kModuleStrings[] = {
    {IDS_BUFFER_USHORT_OVERFLOW, "Data overflow in GetUshortSize in CBuffer %1!i!%0"},
    {IDS_BUFFER_ALLOC_FAILED, "Unable to allocate %1!i! bytes of memory %0"},
    {IDS_PORT_GETNETINFO_FAILED, "ZepGetNetInfo failed with %1!li!(0x%2!lx!)!%0"},
    {IDS_PORT_GETNETINFO_RC, "GetNetInfo failed with ZEP rc %1!li!; hPrinter: 0x%2!x! %0"},
    {IDS_PORT_SETNETINFO_RC, "SetNetInfo failed with ZEP rc %1!li!; hPrinter: 0x%2!x! %0"},
};

const size_t kModuleStringCount = sizeof kModuleStrings / sizeof kModuleStrings[0];
