// The engine's own copy of what an agent answered. Everything an agent sends is
// untrusted: a variable binding is copied once, here, with its length checked against
// what arrived, and the rest of the engine reads only these copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct variable_list;

namespace snmpzep {

using Oid = std::vector<uint32_t>;

struct Value {
    enum class Kind { Missing, Integer, Bytes, ObjectId, Other };
    Oid name;
    Kind kind = Kind::Missing;
    int64_t integer = 0;  // INTEGER, Counter, Gauge, TimeTicks
    std::string bytes;    // OCTET STRING, IpAddress, Opaque: the bytes as sent
    Oid objectId;         // OBJECT IDENTIFIER
};

// At most limit bindings of a response, in order. noSuchObject, noSuchInstance and
// endOfMibView come back as Missing.
std::vector<Value> DecodeVarbinds(const variable_list* list, size_t limit);

// True when name is prefix followed by at least one sub-identifier.
bool Under(const Oid& name, const Oid& prefix);
// The sub-identifiers of name after prefix (Under must hold).
Oid Suffix(const Oid& name, const Oid& prefix);
// prefix followed by the given sub-identifiers.
Oid Join(const Oid& prefix, std::initializer_list<uint32_t> more);

}  // namespace snmpzep
