#pragma once
// Encoding: turns text into token ids and back for one byte-pair encoding, guarding against
// text that spells a special token. The byte-pair work is done by the native core (CoreBPE).
//
// Text is taken as UTF-8 (std::string_view) or UTF-16 (std::u16string_view). UTF-16 may hold
// lone surrogates, and UTF-8 may spell surrogate code points (ED A0..BF xx): `encode` and
// `encode_ordinary` then apply the surrogate fallback (a high surrogate directly followed by a
// low one becomes the character of the pair, any other surrogate U+FFFD); the other operations
// refuse such text with EncodeError. Any other ill-formed UTF-8 text is a ValueError.
//
// One Encoding is shared by all threads; every operation may be called concurrently.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "tokenizer/rank_list.h"
#include "tokenizer/types.h"
#include "tokenizer/unicode_text.h"

namespace ostrelle::tokenizer {

class CoreBPE;

using SpecialSet = std::unordered_set<std::string>;

// The option value "all": every special token of the encoding.
struct AllSpecial {
  friend bool operator==(AllSpecial, AllSpecial) = default;
};
inline constexpr AllSpecial all{};

// Special-token texts encoded as their special token (default: none).
using AllowedSpecial = std::variant<SpecialSet, AllSpecial>;
// Texts that make the call fail when they occur (default: all special tokens not allowed).
using DisallowedSpecial = std::variant<AllSpecial, SpecialSet>;

struct EncodeOptions {
  AllowedSpecial allowed_special = SpecialSet{};
  DisallowedSpecial disallowed_special = all;
};

struct BatchOptions {
  int num_threads = 8;
  AllowedSpecial allowed_special = SpecialSet{};
  DisallowedSpecial disallowed_special = all;
};

struct DecodeOptions {
  DecodeErrors errors = DecodeErrors::replace;
};

// Raw bytes where an operation takes text or bytes (a std::string_view alone is text).
struct Bytes {
  std::string_view value;
};

// The named construction values of an Encoding, as an encoding constructor returns them.
struct EncodingArgs {
  std::string name;
  std::string pat_str;
  RankList mergeable_ranks;
  SpecialTokens special_tokens;
  // Checked against the table sizes unless absent or 0 (AssertionError on a mismatch).
  std::optional<std::int64_t> explicit_n_vocab;
};

// A compiled special-token pattern: the texts of a set, each matching only itself.
class SpecialTokenRegex {
 public:
  explicit SpecialTokenRegex(const std::vector<std::string>& tokens);
  ~SpecialTokenRegex();
  SpecialTokenRegex(const SpecialTokenRegex&) = delete;
  SpecialTokenRegex& operator=(const SpecialTokenRegex&) = delete;

  // The leftmost match in `text`, if any.
  std::optional<std::string_view> search(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  void* code_;  // pcre2_code_8
};

// The pattern of a set of texts, from a cache of the 128 most recently used sets shared by all
// encodings and threads.
std::shared_ptr<const SpecialTokenRegex> _special_token_regex(const SpecialSet& tokens);

// Throws the disallowed-special ValueError for `token`.
[[noreturn]] void raise_disallowed_special_token(std::string_view token);

class Encoding {
 public:
  // ValueError for an empty rank table; AssertionError for a failed vocabulary-size test;
  // errors of the core's construction pass through. A token listed more than once in
  // `mergeable_ranks` has the rank of its last entry (a RankTable converts to a list).
  Encoding(std::string name, std::string pat_str, RankList mergeable_ranks,
           SpecialTokens special_tokens, std::optional<std::int64_t> explicit_n_vocab = {});
  explicit Encoding(EncodingArgs args);
  ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  const std::string name;
  const Rank max_token_value;

  // "<Encoding 'cl100k_base'>"
  std::string repr() const;

  // ---- Encoding text ----
  Tokens encode_ordinary(std::string_view text) const;
  Tokens encode_ordinary(std::u16string_view text) const;
  Tokens encode(std::string_view text, const EncodeOptions& options = {}) const;
  Tokens encode(std::u16string_view text, const EncodeOptions& options = {}) const;
  // Results in input order. The first failure in input order is thrown; texts not begun by
  // then are not encoded. ValueError when num_threads < 1.
  std::vector<Tokens> encode_ordinary_batch(const std::vector<std::string>& text,
                                            int num_threads = 8) const;
  std::vector<Tokens> encode_batch(const std::vector<std::string>& text,
                                   const BatchOptions& options = {}) const;
  // Stable ids and the possible completions of the unstable tail.
  std::pair<Tokens, std::vector<Tokens>> encode_with_unstable(
      std::string_view text, const EncodeOptions& options = {}) const;
  std::pair<Tokens, std::vector<Tokens>> encode_with_unstable(
      std::u16string_view text, const EncodeOptions& options = {}) const;
  // KeyError when no token has exactly these bytes. Special-token texts are accepted.
  Rank encode_single_token(std::string_view text) const;
  Rank encode_single_token(std::u16string_view text) const;
  Rank encode_single_token(Bytes bytes) const;

  // ---- Decoding ----
  std::string decode_bytes(std::span<const Rank> tokens) const;
  // UTF-8 text; ill-formed bytes give U+FFFD ("replace") or DecodeError ("strict").
  std::string decode(std::span<const Rank> tokens, const DecodeOptions& options = {}) const;
  // KeyError for an id not in the encoding; a special token gives its text.
  std::string decode_single_token_bytes(Rank token) const;
  std::vector<std::string> decode_tokens_bytes(std::span<const Rank> tokens) const;
  std::vector<std::string> token_byte_values() const;

  // ---- Properties ----
  // The id of "<|endoftext|>"; KeyError when the encoding has none.
  Rank eot_token() const;
  // The special-token texts; built at the first use, the same set afterwards.
  const SpecialSet& special_tokens_set() const;
  Rank n_vocab() const { return max_token_value + 1; }

  // ---- Lower level ----
  // The byte-pair encoding of the whole text, uncut, special tokens not recognised.
  Tokens _encode_single_piece(std::string_view text) const;
  Tokens _encode_single_piece(std::u16string_view text) const;
  Tokens _encode_single_piece(Bytes bytes) const;
  // Cuts by the split pattern, compiled anew for the call, and encodes every piece.
  Tokens _encode_only_native_bpe(std::string_view text) const;
  Tokens _encode_only_native_bpe(std::u16string_view text) const;
  Tokens _encode_bytes(std::string_view bytes) const;

  const std::string& _pat_str() const { return pat_str_; }
  // Built at the first call (the core works from its own tables), the same table afterwards.
  const RankTable& _mergeable_ranks() const;
  const SpecialTokens& _special_tokens() const { return special_tokens_; }

 private:
  Encoding(std::string&& name, std::string&& pat_str, SpecialTokens&& special_tokens,
           std::optional<std::int64_t> explicit_n_vocab, std::unique_ptr<CoreBPE> core);
  struct Resolved;
  Resolved resolve(const AllowedSpecial& allowed, const DisallowedSpecial& disallowed) const;
  Tokens encode_resolved(std::string_view text, const Resolved& resolved,
                         const SpecialTokenRegex* check) const;
  Tokens encode_ordinary_checked(std::string_view text) const;
  Tokens split_and_encode(std::string_view text) const;

  std::string pat_str_;
  SpecialTokens special_tokens_;
  std::unique_ptr<CoreBPE> core_bpe_;
  mutable std::once_flag mergeable_ranks_once_;
  mutable RankTable mergeable_ranks_;
  mutable std::once_flag special_set_once_;
  mutable SpecialSet special_set_;
};

}  // namespace ostrelle::tokenizer
