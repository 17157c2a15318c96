#include "engines/kit/Description.h"

#include "module/engine/KorZep.h"
#include "module/engine/ZepReply.h"

namespace zepkit {
namespace {

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF), or 0.
size_t SequenceAt(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string Printable(const std::string& words) {
    std::string shown;
    for (size_t at = 0; at < words.size();) {
        const unsigned char c = static_cast<unsigned char>(words[at]);
        if (c < 0x80) {
            shown.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            ++at;
            continue;
        }
        const size_t length = SequenceAt(words, at);
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool control =
            length == 2 && c == 0xC2 && static_cast<unsigned char>(words[at + 1]) < 0xA0;
        if (length == 0 || control) {
            shown.push_back('?');
            at += length == 0 ? 1 : length;
        } else {
            shown.append(words, at, length);
            at += length;
        }
    }
    return shown;
}

int32_t DeliverDescription(const std::string& words, char* text, uint16_t* length) {
    if (words.empty()) {
        return KORZEP_RC_NO_SUCH_INFO;
    }
    if (length == nullptr || (text == nullptr && *length != 0)) {
        return KORZEP_RC_BAD_ARGUMENT;
    }
    std::string shown = Printable(words);
    // A length travels in 16 bits: a longer text is cut, at the start of a character.
    if (shown.size() > UINT16_MAX) {
        size_t cut = UINT16_MAX;
        while ((static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        shown.resize(cut);
    }
    return ZepDeliver(shown.data(), shown.size(), text, length);
}

}  // namespace zepkit
