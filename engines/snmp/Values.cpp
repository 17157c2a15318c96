#include "engines/snmp/Values.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>

namespace snmpzep {
namespace {

// An OCTET STRING is at most 65535 bytes (RFC 3416 SIZE); an agent that claims more is
// cut there.
const size_t kMaxBytes = 65535;
// RFC 2578: an object identifier has at most 128 sub-identifiers.
const size_t kMaxSubIds = 128;

Oid CopyOid(const oid* ids, size_t length) {
    Oid copy;
    if (ids == nullptr) {
        return copy;
    }
    length = std::min(length, kMaxSubIds);
    copy.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        copy.push_back(static_cast<uint32_t>(ids[i]));
    }
    return copy;
}

}  // namespace

std::vector<Value> DecodeVarbinds(const variable_list* list, size_t limit) {
    std::vector<Value> values;
    for (const variable_list* v = list; v != nullptr && values.size() < limit;
         v = v->next_variable) {
        Value value;
        value.name = CopyOid(v->name, v->name_length);
        switch (v->type) {
            case ASN_INTEGER:
            case ASN_COUNTER:
            case ASN_GAUGE:
            case ASN_TIMETICKS:
                if (v->val.integer != nullptr) {
                    value.kind = Value::Kind::Integer;
                    value.integer =
                        v->type == ASN_INTEGER
                            ? static_cast<int64_t>(static_cast<int32_t>(*v->val.integer))
                            : static_cast<int64_t>(static_cast<uint32_t>(*v->val.integer));
                }
                break;
            case ASN_OCTET_STR:
            case ASN_IPADDRESS:
            case ASN_OPAQUE:
                value.kind = Value::Kind::Bytes;
                if (v->val.string != nullptr) {
                    value.bytes.assign(reinterpret_cast<const char*>(v->val.string),
                                       std::min(v->val_len, kMaxBytes));
                }
                break;
            case ASN_OBJECT_ID:
                value.kind = Value::Kind::ObjectId;
                value.objectId = CopyOid(v->val.objid, v->val_len / sizeof(oid));
                break;
            case SNMP_NOSUCHOBJECT:
            case SNMP_NOSUCHINSTANCE:
            case SNMP_ENDOFMIBVIEW:
                value.kind = Value::Kind::Missing;
                break;
            default:
                value.kind = Value::Kind::Other;
                break;
        }
        values.push_back(std::move(value));
    }
    return values;
}

bool Under(const Oid& name, const Oid& prefix) {
    return name.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), name.begin());
}

Oid Suffix(const Oid& name, const Oid& prefix) {
    return Oid(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end());
}

Oid Join(const Oid& prefix, std::initializer_list<uint32_t> more) {
    Oid joined = prefix;
    joined.insert(joined.end(), more.begin(), more.end());
    return joined;
}

}  // namespace snmpzep
