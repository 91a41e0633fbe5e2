#pragma once
// Cutting text into pieces by a split pattern: the non-overlapping matches of the pattern,
// found from left to right. Pieces are byte ranges of the UTF-8 text.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace ostrelle::tokenizer {

// The pattern of gpt2, r50k_base, p50k_base and p50k_edit.
inline constexpr std::string_view kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
// The pattern of cl100k_base.
inline constexpr std::string_view kCl100kPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// In both, \s is the Unicode White_Space property, \p{L} and \p{N} the general categories of
// Unicode 14.0.0 (unicode_tables.h).

// One piece: the bytes [begin, end) of the text.
struct Piece {
  std::size_t begin;
  std::size_t end;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// Cuts text by one pattern. Implementations are immutable and safe for concurrent use.
class Splitter {
 public:
  virtual ~Splitter() = default;

  // Writes the next pieces of `text`, searching from byte offset `from` (a piece boundary),
  // into out[0..max) and returns how many it wrote; fewer than `max` means there are no more.
  // Empty matches are not reported: they carry no bytes. `text` must be well-formed UTF-8.
  virtual std::size_t find(std::string_view text, std::size_t from, Piece* out,
                           std::size_t max) const = 0;

  // All pieces of `text`, in order.
  std::vector<Piece> split(std::string_view text) const;
};

// The general path for any pattern: PCRE2 with UTF, Unicode properties and JIT compilation.
// White space (\s, \S, [:space:], \p{Xsp}, \p{Xps}) means the Unicode White_Space property,
// as in the hand-written cutters. Throws ValueError when the pattern does not compile.
std::unique_ptr<Splitter> makeRegexSplitter(std::string_view pattern);

// A hand-written cutter for the two known patterns (exactly kGpt2Pattern or kCl100kPattern),
// which cuts as the regular expression does; the general path for any other pattern.
std::unique_ptr<Splitter> makeSplitter(std::string_view pattern);

// The hand-written cutters themselves, for tests and benchmarks.
std::unique_ptr<Splitter> makeGpt2Splitter();
std::unique_ptr<Splitter> makeCl100kSplitter();

}  // namespace ostrelle::tokenizer
