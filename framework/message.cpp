#include "framework/message.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kordlls::message {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the insert whose number starts at text[at]; on return at is past it. Returns
// false when its conversion cannot be read: the caller then keeps the insert as written.
bool readInsert(const char* text, size_t& at, int& number, printf::ConversionSpec& conversionSpec) {
    number = text[at++] - '0';
    if (isDigit(text[at])) {
        number = number * 10 + (text[at++] - '0');
    }
    if (text[at] != '!') {
        printf::ParseConversion("s", 1, conversionSpec);
        return true;
    }
    const char* close = std::strchr(text + at + 1, '!');
    if (close == nullptr) {
        at += std::strlen(text + at);
        return false;
    }
    const char* format = text + at + 1;
    const size_t length = static_cast<size_t>(close - format);
    at = static_cast<size_t>(close - text) + 1;
    return length > 0 && printf::ParseConversion(format, length, conversionSpec) == length;
}

// Walks text and hands each piece to sink: literal(bytes, count) for text to copy as it
// stands, insert(number, conversionSpec) for an insert to fill. Stops at %0 or at the end.
// False for a text ending in a lone '%', which escapes nothing: Windows refuses it.
template <typename Sink>
bool walk(const char* text, Sink& sink) {
    size_t at = 0;
    while (text[at] != '\0') {
        const char* percent = std::strchr(text + at, '%');
        if (percent == nullptr) {
            sink.literal(text + at, std::strlen(text + at));
            return true;
        }
        sink.literal(text + at, static_cast<size_t>(percent - (text + at)));
        at = static_cast<size_t>(percent - text) + 1;
        const char next = text[at];
        if (next == '\0') {
            return false;
        }
        if (next == '0') {
            return true;
        }
        if (isDigit(next)) {
            const size_t start = at - 1;
            int number;
            printf::ConversionSpec conversionSpec;
            if (readInsert(text, at, number, conversionSpec)) {
                sink.insert(number, conversionSpec, text + start, at - start);
            } else {
                sink.literal(text + start, at - start);
            }
            continue;
        }
        ++at;
        switch (next) {
            case 'n':
                sink.literal("\r\n", 2);
                break;
            case 'r':
                sink.literal("\r", 1);
                break;
            case 't':
                sink.literal("\t", 1);
                break;
            default:
                sink.literal(text + at - 1, 1);  // the escaped character itself
                break;
        }
    }
    return true;
}

// A message text taken apart once: runs of bytes to copy, and inserts to fill.
struct Piece {
    const char* bytes;  // the literal, or the insert as written
    size_t length;
    int number;  // 0 for a literal
    printf::ConversionSpec conversionSpec;
};

// An insert n whose width or precision is '*' takes them from arguments n (and n + 1),
// and its value from the argument after them, as Windows documents for an argument array.
int starsOf(const printf::ConversionSpec& conversionSpec) {
    return (conversionSpec.widthFromArgument ? 1 : 0) +
           (conversionSpec.precisionFromArgument ? 1 : 0);
}

printf::ConversionSpec starArgument() {
    printf::ConversionSpec conversionSpec;
    printf::ParseConversion("d", 1, conversionSpec);
    return conversionSpec;
}

struct PieceCollector {
    std::vector<Piece> pieces;

    void literal(const char* bytes, size_t count) {
        if (count > 0) {
            pieces.push_back(Piece{bytes, count, 0, {}});
        }
    }
    void insert(int number, const printf::ConversionSpec& conversionSpec, const char* raw,
                size_t rawLength) {
        pieces.push_back(Piece{raw, rawLength, number, conversionSpec});
    }
};

// Null for a text that walk refuses.
std::optional<std::vector<Piece>> parse(const char* text) {
    PieceCollector collector;
    // Each '%' ends at most one literal and starts one piece: one allocation in all.
    size_t percents = 0;
    for (const char* p = text; (p = std::strchr(p, '%')) != nullptr; ++p) {
        ++percents;
    }
    collector.pieces.reserve(2 * percents + 1);
    if (!walk(text, collector)) {
        return std::nullopt;
    }
    return std::move(collector.pieces);
}

std::vector<printf::ConversionSpec> conversionsOf(const std::vector<Piece>& pieces) {
    int highest = 0;
    for (const Piece& piece : pieces) {
        if (piece.number != 0) {
            highest = std::max(highest, piece.number + starsOf(piece.conversionSpec));
        }
    }
    std::vector<printf::ConversionSpec> conversions(static_cast<size_t>(highest));
    for (const Piece& piece : pieces) {
        if (piece.number == 0) {
            continue;
        }
        const int stars = starsOf(piece.conversionSpec);
        for (int i = 0; i <= stars; ++i) {
            printf::ConversionSpec& slot = conversions[static_cast<size_t>(piece.number + i) - 1];
            if (slot.kind == printf::ArgKind::none) {
                slot = i < stars ? starArgument() : piece.conversionSpec;
            }
        }
    }
    return conversions;
}

int familyOf(printf::ArgKind kind) {
    switch (kind) {
        case printf::ArgKind::signedInt:
        case printf::ArgKind::unsignedInt:
        case printf::ArgKind::character:
            return 1;
        case printf::ArgKind::text:
            return 2;
        case printf::ArgKind::pointer:
            return 3;
        case printf::ArgKind::real:
            return 4;
        default:
            return 0;
    }
}

// Each argument is read once, as the first insert that names it says. An insert that
// would take it as another kind (a text where a number was read) stands as written: the
// bits it would use are no such thing.
bool readAsItWants(const Piece& piece, const std::vector<printf::ConversionSpec>& conversions) {
    const printf::ConversionSpec& conversion = piece.conversionSpec;
    size_t slot = static_cast<size_t>(piece.number) - 1;
    for (int i = 0; i < starsOf(conversion); ++i, ++slot) {
        if (familyOf(conversions[slot].kind) != familyOf(printf::ArgKind::signedInt)) {
            return false;
        }
    }
    return familyOf(conversions[slot].kind) == familyOf(conversion.kind);
}

void emit(std::string& out, const std::vector<Piece>& pieces,
          const std::vector<printf::ConversionSpec>& conversions,
          const std::vector<printf::ArgValue>& values) {
    for (const Piece& piece : pieces) {
        const printf::ConversionSpec& conversion = piece.conversionSpec;
        size_t next = static_cast<size_t>(piece.number) - 1;
        if (piece.number == 0 || next + static_cast<size_t>(starsOf(conversion)) >= values.size() ||
            !readAsItWants(piece, conversions)) {
            out.append(piece.bytes, piece.length);
            continue;
        }
        const int width = conversion.widthFromArgument
                              ? static_cast<int32_t>(values[next++].integer)
                              : conversion.width;
        const int precision = conversion.precisionFromArgument
                                  ? static_cast<int32_t>(values[next++].integer)
                                  : conversion.precision;
        printf::AppendConversion(out, conversion, values[next], width,
                                 precision < 0 ? -1 : precision);
    }
}

}  // namespace

std::vector<printf::ConversionSpec> InsertConversions(const char* text) {
    const auto pieces = parse(text);
    return pieces ? conversionsOf(*pieces) : std::vector<printf::ConversionSpec>();
}

bool AppendMessageWithValues(std::string& out, const char* text,
                             const std::vector<printf::ArgValue>& values) {
    const auto pieces = parse(text);
    if (!pieces) {
        return false;
    }
    emit(out, *pieces, conversionsOf(*pieces), values);
    return true;
}

bool AppendMessage(std::string& out, const char* text, printf::ArgumentList& arguments) {
    const auto parsed = parse(text);
    if (!parsed) {
        return false;
    }
    const std::vector<Piece>& pieces = *parsed;
    const std::vector<printf::ConversionSpec> conversions = conversionsOf(pieces);
    std::vector<printf::ArgValue> values(conversions.size());
    for (size_t i = 0; i < conversions.size(); ++i) {
        if (conversions[i].kind == printf::ArgKind::none) {
            values[i].pointer = va_arg(arguments.list, const void*);
        } else {
            values[i] = printf::ReadArgument(conversions[i], arguments);
        }
    }
    emit(out, pieces, conversions, values);
    return true;
}

}  // namespace kordlls::message
