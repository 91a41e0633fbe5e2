#pragma once
// CoreBPE: the native byte-pair core of an encoding. It cuts text by the split pattern and
// merges each piece's bytes by rank. Safe for concurrent calls on one instance.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tokenizer/rank_list.h"
#include "tokenizer/types.h"

namespace ostrelle::tokenizer {

class CoreBPE {
 public:
  // Throws ValueError when the pattern does not compile. A token listed more than once in
  // `encoder` has the rank of its last entry.
  CoreBPE(RankList encoder, const SpecialTokens& special_tokens, std::string_view pattern);
  ~CoreBPE();
  CoreBPE(const CoreBPE&) = delete;
  CoreBPE& operator=(const CoreBPE&) = delete;

  // `text` is well-formed UTF-8 throughout.
  Tokens encode_ordinary(std::string_view text) const;
  // Cuts at every occurrence of an allowed text, found from the left.
  Tokens encode(std::string_view text,
                const std::unordered_set<std::string>& allowed_special) const;
  // Stable ids, and the possible completions of the unstable tail.
  std::pair<Tokens, std::vector<Tokens>> encode_with_unstable(
      std::string_view text, const std::unordered_set<std::string>& allowed_special) const;
  // The id of the token with exactly these bytes (special tokens included); KeyError otherwise.
  Rank encode_single_token(std::string_view bytes) const;
  // Byte-pair encoding of the whole piece, uncut, special tokens not recognised.
  Tokens encode_single_piece(std::string_view bytes) const;
  Tokens _encode_bytes(std::string_view bytes) const;

  std::string decode_bytes(std::span<const Rank> tokens) const;
  // KeyError for an id not in the encoding.
  std::string decode_single_token_bytes(Rank token) const;
  std::vector<std::string> token_byte_values() const;

  // The number of distinct mergeable tokens, the highest rank among them (0 for none), and
  // the tokens as a table (built at each call).
  std::size_t token_count() const;
  Rank max_rank() const;
  RankTable mergeable_ranks() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrelle::tokenizer
