#include "tools/korctl/Text.h"

#include <cstdint>
#include <cstdio>

#include "common/Utf8.h"

namespace korctl {
namespace {

// The code point of the UTF-8 sequence at text[at], and its length; 0 for a byte that
// starts no valid sequence.
size_t Decode(const std::string& text, size_t at, uint32_t& point) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const kordlls::common::Utf8Step step =
        kordlls::common::DecodeUtf8(bytes + at, bytes + text.size());
    point = step.point;
    return step.length;
}

bool IsControl(uint32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

bool IsCombining(uint32_t p) {
    return (p >= 0x300 && p <= 0x36F) || (p >= 0x1AB0 && p <= 0x1AFF) ||
           (p >= 0x1DC0 && p <= 0x1DFF) || (p >= 0x20D0 && p <= 0x20FF) ||
           (p >= 0xFE20 && p <= 0xFE2F) || p == 0x200B || p == 0x200D || p == 0xFE0F;
}

bool IsWide(uint32_t p) {
    return (p >= 0x1100 && p <= 0x115F) || (p >= 0x2E80 && p <= 0x303E) ||
           (p >= 0x3041 && p <= 0x33FF) || (p >= 0x3400 && p <= 0x4DBF) ||
           (p >= 0x4E00 && p <= 0x9FFF) || (p >= 0xA000 && p <= 0xA4CF) ||
           (p >= 0xAC00 && p <= 0xD7A3) || (p >= 0xF900 && p <= 0xFAFF) ||
           (p >= 0xFE30 && p <= 0xFE4F) || (p >= 0xFF00 && p <= 0xFF60) ||
           (p >= 0xFFE0 && p <= 0xFFE6) || (p >= 0x1F300 && p <= 0x1F64F) ||
           (p >= 0x1F900 && p <= 0x1F9FF) || (p >= 0x20000 && p <= 0x3FFFD);
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t point = 0;
        size_t length = Decode(text, at, point);
        if (length == 0 || IsControl(point)) {
            // A C1 control is two bytes in UTF-8; each is shown.
            size_t count = length == 0 ? 1 : length;
            for (size_t i = 0; i < count; ++i) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x",
                              static_cast<unsigned char>(text[at + i]));
                shown += escaped;
            }
            at += count;
            continue;
        }
        shown.append(text, at, length);
        at += length;
    }
    return shown;
}

size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        uint32_t point = 0;
        size_t length = Decode(text, at, point);
        if (length == 0) {
            ++width;
            ++at;
            continue;
        }
        width += IsCombining(point) ? 0u : IsWide(point) ? 2u : 1u;
        at += length;
    }
    return width;
}

}  // namespace korctl
