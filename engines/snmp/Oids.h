// The objects the engine reads and writes: MIB-II (RFC 1213), the Host Resources MIB
// (RFC 2790) and the Printer MIB (RFC 3805). Columns of tables indexed by hrDeviceIndex
// take the target's device index after them.
#pragma once

#include "engines/snmp/Values.h"

namespace snmpzep {
namespace oids {

inline const Oid kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
inline const Oid kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
// ifPhysAddress, a column indexed by ifIndex.
inline const Oid kIfPhysAddress{1, 3, 6, 1, 2, 1, 2, 2, 1, 6};
inline const Oid kHrDeviceDescr{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3};
inline const Oid kHrDeviceStatus{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 5};
inline const Oid kHrPrinterStatus{1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1};
inline const Oid kHrPrinterDetectedErrorState{1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 2};
inline const Oid kPrtGeneralPrinterName{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 16};
// prtConsoleDisplayBufferText, indexed by hrDeviceIndex and the line's index.
inline const Oid kPrtConsoleDisplayBufferText{1, 3, 6, 1, 2, 1, 43, 16, 5, 1, 2};
// prtAlertEntry; its columns are indexed by hrDeviceIndex and prtAlertIndex.
inline const Oid kPrtAlertEntry{1, 3, 6, 1, 2, 1, 43, 18, 1, 1};
constexpr uint32_t kPrtAlertGroupColumn = 4;
constexpr uint32_t kPrtAlertCodeColumn = 7;
// The printerV2Alert notification, and the notification's own identity binding.
inline const Oid kPrinterV2Alert{1, 3, 6, 1, 2, 1, 43, 18, 2, 0, 1};
inline const Oid kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// hrDeviceStatus values.
constexpr int64_t kDeviceDown = 5;

}  // namespace oids
}  // namespace snmpzep
