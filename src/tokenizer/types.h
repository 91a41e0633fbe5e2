#pragma once
// Basic tokenizer types.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrelle::tokenizer {

// A token id, which is also its merge rank: lower ranks merge first.
using Rank = std::uint32_t;

// The bytes of each mergeable token -> its rank. Keys are byte strings, not text.
using RankTable = std::unordered_map<std::string, Rank>;

// Special-token text (UTF-8) -> its id.
using SpecialTokens = std::unordered_map<std::string, Rank>;

using Tokens = std::vector<Rank>;

}  // namespace ostrelle::tokenizer
