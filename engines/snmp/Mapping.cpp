#include "engines/snmp/Mapping.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "common/Trim.h"
#include "engines/snmp/Oids.h"

namespace snmpzep {
namespace {

const size_t kNameMax = 80;
const size_t kPanelLineMax = 255;
const size_t kLanAddressSize = 6;

// prtAlertGroup values that tell the subunit of a generic code.
const int64_t kGroupInput = 8;
const int64_t kGroupOutput = 9;
const int64_t kGroupMarkerSupplies = 11;

enum AlertClass : uint32_t {
    kOther = 1u << 0,
    kCoverOpen = 1u << 1,
    kJam = 1u << 2,
    kPaperLow = 1u << 3,
    kPaperOut = 1u << 4,
    kSupplyLow = 1u << 5,
    kSupplyOut = 1u << 6,
    kOutputFull = 1u << 7,
    kOffLine = 1u << 8,
    kService = 1u << 9,
    kCleared = 1u << 10,
};

const Value* Exact(const std::vector<Value>& values, const Oid& name) {
    for (const Value& value : values) {
        if (value.name == name) {
            return &value;
        }
    }
    return nullptr;
}

std::string TextOf(const std::vector<Value>& values, const Oid& name) {
    const Value* value = Exact(values, name);
    return value != nullptr && value->kind == Value::Kind::Bytes ? CleanText(value->bytes, kNameMax)
                                                                 : std::string();
}

std::optional<int64_t> IntegerOf(const std::vector<Value>& values, const Oid& name) {
    const Value* value = Exact(values, name);
    if (value == nullptr || value->kind != Value::Kind::Integer) {
        return std::nullopt;
    }
    return value->integer;
}

}  // namespace

std::string CleanText(const std::string& bytes, size_t max) {
    std::string text;
    for (char c : bytes) {
        if (c == '\0') {
            break;
        }
        unsigned char byte = static_cast<unsigned char>(c);
        text.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    std::string_view trimmed = kordlls::common::Trim(text, " ");
    if (trimmed.size() > max) {
        trimmed = kordlls::common::TrimRight(trimmed.substr(0, max), " ");
    }
    return std::string(trimmed);
}

std::vector<Oid> IdentityObjects(uint32_t device) {
    return {oids::kSysDescr, oids::kSysName, Join(oids::kHrDeviceDescr, {device}),
            Join(oids::kPrtGeneralPrinterName, {device})};
}

Identity IdentityFrom(const std::vector<Value>& scalars, const std::vector<Value>& interfaces,
                      uint32_t device) {
    Identity identity;
    identity.sysDescr = TextOf(scalars, oids::kSysDescr);
    identity.sysName = TextOf(scalars, oids::kSysName);
    identity.deviceDescr = TextOf(scalars, Join(oids::kHrDeviceDescr, {device}));
    identity.printerName = TextOf(scalars, Join(oids::kPrtGeneralPrinterName, {device}));
    for (const Value& value : interfaces) {
        if (Under(value.name, oids::kIfPhysAddress) && value.kind == Value::Kind::Bytes &&
            value.bytes.size() == kLanAddressSize) {
            identity.lanAddress = value.bytes;
            break;
        }
    }
    return identity;
}

std::string AdapterName(const Identity& identity) {
    return identity.deviceDescr.empty() ? identity.sysDescr : identity.deviceDescr;
}

std::string PortName(const std::string& configured, const Identity& identity) {
    if (!configured.empty()) {
        return configured;
    }
    return identity.printerName.empty() ? identity.sysName : identity.printerName;
}

std::vector<Oid> StatusObjects(uint32_t device) {
    return {Join(oids::kHrDeviceStatus, {device}), Join(oids::kHrPrinterStatus, {device})};
}

bool OnLine(const std::vector<Value>& status, uint32_t device) {
    return IntegerOf(status, Join(oids::kHrDeviceStatus, {device})) != oids::kDeviceDown;
}

std::vector<Oid> DsaObjects(uint32_t device) {
    return {Join(oids::kHrPrinterDetectedErrorState, {device}),
            Join(oids::kHrDeviceStatus, {device})};
}

uint32_t DsaFrom(const std::vector<Value>& dsa, uint32_t device) {
    uint32_t value = 0;
    const Value* state = Exact(dsa, Join(oids::kHrPrinterDetectedErrorState, {device}));
    if (state != nullptr && state->kind == Value::Kind::Bytes) {
        for (size_t bit = 0; bit < 16 && bit / 8 < state->bytes.size(); ++bit) {
            unsigned char octet = static_cast<unsigned char>(state->bytes[bit / 8]);
            if (octet & (0x80 >> (bit % 8))) {
                value |= 1u << bit;
            }
        }
    }
    if (IntegerOf(dsa, Join(oids::kHrDeviceStatus, {device})) == oids::kDeviceDown) {
        value |= 1u << 16;
    }
    return value;
}

std::string PanelFrom(const std::vector<Value>& walk, uint32_t device) {
    Oid prefix = Join(oids::kPrtConsoleDisplayBufferText, {device});
    std::map<Oid, std::string> lines;
    for (const Value& value : walk) {
        if (Under(value.name, prefix) && value.kind == Value::Kind::Bytes) {
            lines.emplace(Suffix(value.name, prefix), CleanText(value.bytes, kPanelLineMax));
        }
    }
    std::string panel;
    bool first = true;
    for (const auto& entry : lines) {
        if (!first) {
            panel.push_back('\n');
        }
        panel += entry.second;
        first = false;
    }
    return panel;
}

std::vector<AlertRow> AlertRowsFrom(const std::vector<Value>& values, uint32_t device) {
    std::map<uint32_t, AlertRow> rows;
    for (const Value& value : values) {
        if (!Under(value.name, oids::kPrtAlertEntry) || value.kind != Value::Kind::Integer) {
            continue;
        }
        // column, device, alert index
        Oid rest = Suffix(value.name, oids::kPrtAlertEntry);
        if (rest.size() != 3 || rest[1] != device) {
            continue;
        }
        AlertRow& row = rows[rest[2]];
        row.index = rest[2];
        if (rest[0] == oids::kPrtAlertGroupColumn) {
            row.group = value.integer;
        } else if (rest[0] == oids::kPrtAlertCodeColumn) {
            row.code = value.integer;
        }
    }
    std::vector<AlertRow> ordered;
    for (const auto& entry : rows) {
        ordered.push_back(entry.second);
    }
    return ordered;
}

uint32_t AlertWord(const AlertRow& row) {
    switch (row.code) {
        case 3:    // coverOpen
        case 5:    // interlockOpen
        case 501:  // doorOpen
            return kCoverOpen;
        case 8:  // jam
            return kJam;
        case 807:  // inputMediaSupplyLow
            return kPaperLow;
        case 801:  // inputMediaTrayMissing
        case 808:  // inputMediaSupplyEmpty
            return kPaperOut;
        case 1104:  // markerTonerAlmostEmpty
        case 1105:  // markerInkAlmostEmpty
            return kSupplyLow;
        case 1101:  // markerTonerEmpty
        case 1102:  // markerInkEmpty
        case 1115:  // markerTonerCartridgeMissing
            return kSupplyOut;
        case 902:  // outputMediaTrayAlmostFull
        case 903:  // outputMediaTrayFull
            return kOutputFull;
        case 22:   // subunitOffline
        case 504:  // powerDown
            return kOffLine;
        case 4:    // coverClosed
        case 6:    // interlockClosed
        case 7:    // configurationChange
        case 502:  // doorClosed
        case 503:  // powerUp
        case 507:  // printerReadyToPrint
            return kCleared;
        case 12:  // subunitAlmostEmpty
            return row.group == kGroupInput            ? kPaperLow
                   : row.group == kGroupMarkerSupplies ? kSupplyLow
                                                       : kOther;
        case 13:  // subunitEmpty
            return row.group == kGroupInput            ? kPaperOut
                   : row.group == kGroupMarkerSupplies ? kSupplyOut
                                                       : kOther;
        case 14:  // subunitAlmostFull
        case 15:  // subunitFull
            return row.group == kGroupOutput ? kOutputFull : kOther;
        default:
            // subunitRecoverableFailure (29) to subunitThermistorFailure (38)
            return row.code >= 29 && row.code <= 38 ? kService : kOther;
    }
}

}  // namespace snmpzep
