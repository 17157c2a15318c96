// How an engine answers ZepDescribe once it has its words: the contract of KorZep.h
// (UTF-8 without control bytes, the capacity honoured) kept in one place, so that no
// engine hands its caller a raw file name or file line.
#pragma once

#include <cstdint>
#include <string>

namespace zepkit {

// words made fit to show: each control byte (C0, DEL, C1) and each byte that is not part
// of a well-formed UTF-8 sequence becomes '?'.
std::string Printable(const std::string& words);

// ZepDescribe's answer for words: KORZEP_RC_NO_SUCH_INFO when empty (the engine has
// none), KORZEP_RC_BAD_ARGUMENT without a length or with a null text of some capacity,
// else Printable(words) delivered as ZepDeliver does.
int32_t DeliverDescription(const std::string& words, char* text, uint16_t* length);

}  // namespace zepkit
