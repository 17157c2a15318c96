#include "tools/korctl/Validators.h"

#include "tools/korctl/Common.h"

namespace korctl {
namespace {

template <typename Parse>
CLI::Validator Checking(Parse parse, const std::string& description) {
    return CLI::Validator(
        [parse](std::string& text) -> std::string {
            try {
                parse(text);
                return std::string();
            } catch (const UsageError& error) {
                return error.what();
            }
        },
        description);
}

}  // namespace

CLI::Validator NumberUpTo(uint64_t high, const std::string& what, kordlls::common::Radix radix) {
    return Checking([=](const std::string& text) { ParseNumber(text, high, what, radix); },
                    "NUMBER");
}

CLI::Validator SecondsUpTo(double high, const std::string& what) {
    return Checking([=](const std::string& text) { ParseSeconds(text, high, what); }, "SECONDS");
}

}  // namespace korctl
