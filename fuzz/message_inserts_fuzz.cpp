// Message texts from outside: FormatMessage must fill any of them without reading or
// writing out of bounds, whatever inserts and conversions the text holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/message.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Every value is a valid text pointer, so that each conversion reads something real
    // whichever member of the value it takes.
    static const char kArgument[] = "argument";
    // Two more than the highest insert: its width and precision may come from arguments.
    std::vector<kordlls::printf::ArgValue> values(kordlls::message::kMaxInsert + 2);
    for (auto& value : values) {
        value.text = kArgument;
    }
    std::string out;
    kordlls::message::AppendMessageWithValues(out, text.c_str(), values);
    const auto specs = kordlls::message::InsertConversions(text.c_str());
    check(specs.size() <= values.size());
    return 0;
}
