#pragma once
// Data shared by the core and splitter tests: the offline rank tables, the corpus, and seeded
// random text that exercises every character class the split patterns tell apart.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "tokenizer/types.h"

namespace ostrelle::test {

// The rank table of an offline rank file ("cl100k_base" or "r50k_base"), parsed once.
const tokenizer::RankTable& rankTable(std::string_view name);

// A corpus file ("en.txt", "ja.txt", "code.txt"), read once.
const std::string& corpusText(std::string_view file);

// The special tokens of cl100k_base.
tokenizer::SpecialTokens cl100kSpecials();

// UTF-8 text of `chars` characters drawn from pools: every general category, every white-space
// character and look-alikes, CR/LF runs, apostrophe endings in any case, digits of other
// scripts, characters outside the BMP, special-token texts, ASCII, and code points drawn
// uniformly from the whole code space.
std::string randomUnicode(std::mt19937& rng, std::size_t chars);

// Appends the UTF-8 form of `cp` (not a surrogate).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace ostrelle::test
