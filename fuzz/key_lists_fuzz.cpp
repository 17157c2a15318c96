// Any list, key and value: lookups never read out of bounds or change the list, a pair
// that setValue accepts reads back, one that it refuses leaves the list as it was, and
// reading the result ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "text/CStrSemiKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string value = input.ConsumeRandomLengthString(32);
    const std::string raw = input.ConsumeRemainingBytesAsString();
    CStrSemiKeys list(raw.c_str());
    const std::string before = list.ptr();

    list.value(key.c_str());
    check(before == list.ptr());

    list.next();
    const std::string restBefore = static_cast<const char*>(list.getRest());
    list.setValue(key.c_str(), value.c_str());
    // What the classes see ends at the first zero byte.
    const std::string k = key.c_str();
    const std::string v = value.c_str();
    const bool fits =
        k.find_first_of(";=") == std::string::npos && v.find(';') == std::string::npos;
    if (fits) {
        check(v == static_cast<const char*>(list.value(k.c_str())));
        check(list.more() == 1 && list.getRest() == list);
    } else {
        check(before == list.ptr());
        check(restBefore == static_cast<const char*>(list.getRest()));
    }

    const size_t length = static_cast<size_t>(list.GetLength());
    for (size_t steps = 0; list.more(); ++steps) {
        check(steps <= length + 1);
        list.next();
    }
    return 0;
}
