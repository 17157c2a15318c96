// The API's flag words are macros of type int, so that clearing one (word & ~FLAG) computes
// in a negative int; these keep the arithmetic in the word's own type.
#pragma once

namespace kordlls {

template <typename Word>
constexpr Word WithoutBits(Word word, unsigned long long bits) {
    return static_cast<Word>(word & static_cast<Word>(~bits));
}

template <typename Word>
constexpr Word WithBits(Word word, unsigned long long bits) {
    return static_cast<Word>(word | static_cast<Word>(bits));
}

}  // namespace kordlls
