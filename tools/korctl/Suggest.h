// "Did you mean": the candidate nearest to a mistyped word.
#pragma once

#include <string>
#include <vector>

namespace korctl {

// The candidate with the fewest edits (insertions, deletions, substitutions and swaps of
// neighbours, without regard to case) from word, when that is at most a third of the
// word's length (at least 1) and no other candidate is as near; else empty.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates);

// "; did you mean 'X'?" when Suggest finds one, else empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace korctl
