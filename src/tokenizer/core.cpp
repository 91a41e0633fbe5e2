/*
 * Turns text into token ids and back by checking and preparing the input and handing it to the
 * CoreBPE that each Encoding owns. A call to encode resolves its options into the allowed and
 * disallowed texts, gets the pattern of the disallowed ones from a cache shared by all encodings,
 * throws if the text matches it, and otherwise passes UTF-8 to the core. UTF-16 input is converted
 * and then takes the same path. Batches resolve the options once and share the result among a pool
 * of threads. After construction an Encoding changes only in two tables filled at first use under
 * a once_flag, while the pattern cache has its own mutex.
 */
#include "tokenizer/core.h"

// Must come before the include: it makes the unsuffixed PCRE2 names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <thread>

#include "tokenizer/core_bpe.h"
#include "tokenizer/errors.h"
#include "tokenizer/split_pattern.h"

namespace ostrelle::tokenizer {
namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  // A negative result means that no complete message was written, so the bare number is reported
  // instead.
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

// ---- Special-token pattern cache -----------------------------------------------------------

constexpr std::size_t kSpecialRegexCacheSize = 128;

// A least-recently-used cache in two parts: the list holds the patterns in order of use, and the
// map finds the list node of a key. List iterators stay valid when nodes are spliced or others are
// added, so the map entries need no update when the order changes. Patterns are handed out as
// shared_ptr, so one that is evicted lives on until its last user is done.
class SpecialRegexCache {
 public:
  std::shared_ptr<const SpecialTokenRegex> get(const SpecialSet& tokens) {
    std::vector<std::string> key(tokens.begin(), tokens.end());
    // An unordered set has no fixed iteration order. Sorting gives equal sets the same key, and
    // also fixes the order of the alternatives in the pattern.
    std::sort(key.begin(), key.end());
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(key); it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);  // now the most recently used
        return it->second->second;
      }
    }
    // Compiled outside the lock; a concurrent miss on the same set compiles it twice, and the
    // first stored pattern wins.
    auto regex = std::make_shared<const SpecialTokenRegex>(key);
    std::lock_guard lock(mutex_);
    // Looked up again because another thread may have stored this set while the lock was released.
    // Without this the list would get a second node for the key that the map does not point to.
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    // The list takes a copy of the key, since the next line moves it into the map.
    order_.emplace_front(key, regex);
    index_.emplace(std::move(key), order_.begin());
    if (order_.size() > kSpecialRegexCacheSize) {
      // The map entry goes first, because its key is read from the list node that is then removed.
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return regex;
  }

 private:
  using Entry = std::pair<std::vector<std::string>, std::shared_ptr<const SpecialTokenRegex>>;
  std::mutex mutex_;
  std::list<Entry> order_;  // most recently used first
  std::map<std::vector<std::string>, std::list<Entry>::iterator> index_;
};

SpecialRegexCache& special_regex_cache() {
  static auto* cache = new SpecialRegexCache;  // shared by threads that may outlive main
  return *cache;
}

// A token text in single quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view token) {
  std::string out = "'";
  for (const char ch : token) {
    // Plain char may be signed; a byte such as 0xE2 would then be negative and be taken for a
    // control character below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The byte 0x1B becomes the four characters \x1b; bytes from 0x80 up are copied unchanged,
        // so UTF-8 text stays readable.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "'";
}

// ---- Batches -------------------------------------------------------------------------------

// Runs work(0..count-1) on a pool of `num_threads` threads. Items are handed out in input
// order; after a failure no further item is handed out, and the pool is joined before the
// first failure in input order is rethrown.
std::vector<Tokens> run_batch(std::size_t count, int num_threads,
                              const std::function<Tokens(std::size_t)>& work) {
  // Comes before the test for an empty batch, so a bad thread count is refused even when there is
  // nothing to do.
  if (num_threads < 1) throw ValueError("num_threads must be at least 1");
  // Sized in advance so that each worker writes only the elements of its own items, which needs no
  // lock. The joins below make these writes visible to the caller.
  std::vector<Tokens> results(count);
  if (count == 0) return results;
  std::vector<std::exception_ptr> errors(count);
  std::mutex mutex;
  std::size_t next = 0;
  bool failed = false;

  auto worker = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
        if (failed || next == count) return;
        i = next++;
      }
      try {
        results[i] = work(i);
      } catch (...) {
        // Kept per item so that the error reported does not depend on timing. If item 5 fails
        // before item 3 does, item 3 has already been handed out and still runs to its end, so its
        // error is found first after the join.
        errors[i] = std::current_exception();
        std::lock_guard lock(mutex);
        failed = true;
      }
    }
  };

  std::vector<std::thread> pool;
  // More threads than items would find nothing to do: 8 threads for 3 items start only 3.
  const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(num_threads), count);
  pool.reserve(threads);
  // Starting a thread can fail. Destroying a joinable std::thread ends the program, so the threads
  // already started are told to take no more items and are joined before the error goes on.
  try {
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      failed = true;
    }
    for (auto& thread : pool) thread.join();
    throw;
  }
  for (auto& thread : pool) thread.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  return results;
}

// The core of an encoding; ValueError for an empty rank table.
std::unique_ptr<CoreBPE> build_core(RankList&& ranks, const SpecialTokens& special,
                                    const std::string& pat_str) {
  // Tested before the list is moved into the core.
  if (ranks.empty()) throw ValueError("the rank table of an encoding must not be empty");
  return std::make_unique<CoreBPE>(std::move(ranks), special, pat_str);
}

// Gives 0 when there are no special tokens, which leaves the maximum taken with the core's highest
// rank unchanged.
Rank max_special_id(const SpecialTokens& special) {
  Rank max_special = 0;
  for (const auto& [text, id] : special) max_special = std::max(max_special, id);
  return max_special;
}

}  // namespace

// ---- SpecialTokenRegex ---------------------------------------------------------------------

SpecialTokenRegex::SpecialTokenRegex(const std::vector<std::string>& tokens) {
  // Matched on bytes: ASCII letters and digits and all non-ASCII bytes stand for themselves,
  // every other byte is written as a hexadecimal escape.
  pattern_ = "(";
  // The text <|a|> is written as \x{3c}\x{7c}a\x{7c}\x{3e}, so its bars are not read as
  // alternation. At one position the first matching alternative wins: with the sorted keys of the
  // cache, "ab" comes before "abc" and is the one reported for the text "abc".
  for (std::size_t t = 0; t < tokens.size(); ++t) {
    if (t > 0) pattern_ += '|';
    for (const char ch : tokens[t]) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80) {
        pattern_ += ch;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x{%02x}", c);
        pattern_ += buf;
      }
    }
  }
  pattern_ += ')';
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                                   0, &error, &offset, nullptr);
  // Throwing here leaks nothing: no code object exists, and the destructor does not run for an
  // object whose constructor failed.
  if (!code) throw ValueError("cannot compile the special-token pattern: " + pcre2_message(error));
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves
  code_ = code;
}

SpecialTokenRegex::~SpecialTokenRegex() {
  pcre2_code_free(static_cast<pcre2_code*>(code_));
}

// The match data is created for each call, so threads sharing one pattern do not write to common
// state. The result is a view into `text` and is valid only as long as the caller's text.
std::optional<std::string_view> SpecialTokenRegex::search(std::string_view text) const {
  auto* code = static_cast<pcre2_code*>(code_);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!data) throw std::bad_alloc();
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                             data, nullptr);
  std::optional<std::string_view> found;
  // A match gives a positive count; the first offset pair is the whole match, start and end.
  // Offsets 4 and 9 give the five bytes from position 4.
  if (rc > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    found = text.substr(ovector[0], ovector[1] - ovector[0]);
  }
  // Freed before the error test, so that the throw below does not leak it.
  pcre2_match_data_free(data);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
    throw ValueError("special-token search failed: " + pcre2_message(rc));
  return found;
}

std::shared_ptr<const SpecialTokenRegex> _special_token_regex(const SpecialSet& tokens) {
  return special_regex_cache().get(tokens);
}

void raise_disallowed_special_token(std::string_view token) {
  const std::string q = quoted(token);
  throw ValueError(
      "Encountered text corresponding to disallowed special token " + q + ".\n" +
      "If you want this text to be encoded as a special token, pass it to `allowed_special`, "
      "e.g. `allowed_special={" +
      q + ", ...}`.\n" +
      "If you want this text to be encoded as normal text, disable the check for this token by "
      "passing `disallowed_special=(enc.special_tokens_set - {" +
      q + "})`.\n" +
      "To disable this check for all special tokens, pass `disallowed_special=()`.\n");
}

// ---- Encoding ------------------------------------------------------------------------------

struct Encoding::Resolved {
  // Points into the caller's options or to the encoding's own set, so a Resolved must not outlive
  // the call it was made for.
  const SpecialSet* allowed = nullptr;
  const SpecialSet* disallowed_set = nullptr;  // null: the texts are in disallowed_storage
  SpecialSet disallowed_storage;

  // Safe to copy or move: no pointer refers into the object itself.
  const SpecialSet& disallowed() const {
    return disallowed_set ? *disallowed_set : disallowed_storage;
  }
};

Encoding::Encoding(std::string name, std::string pat_str, RankList mergeable_ranks,
                   SpecialTokens special_tokens, std::optional<std::int64_t> explicit_n_vocab)
    // The parameters are bound by reference, so the core is built before any of them moves.
    : Encoding(std::move(name), std::move(pat_str), std::move(special_tokens), explicit_n_vocab,
               build_core(std::move(mergeable_ranks), special_tokens, pat_str)) {}

// Members are initialized in the order of their declaration, not of this list. max_token_value
// reads `core` and `special_tokens`, so it must stay declared before the members that those are
// moved into.
Encoding::Encoding(std::string&& name, std::string&& pat_str, SpecialTokens&& special_tokens,
                   std::optional<std::int64_t> explicit_n_vocab, std::unique_ptr<CoreBPE> core)
    : name(std::move(name)),
      max_token_value(std::max(core->max_rank(), max_special_id(special_tokens))),
      pat_str_(std::move(pat_str)),
      special_tokens_(std::move(special_tokens)),
      core_bpe_(std::move(core)) {
  // With a token_count() of 3 and 2 special tokens, a given size of 5 passes only if the highest
  // id is 4. When all ids differ, the two tests together mean that the ids run from 0 without a
  // gap.
  if (explicit_n_vocab && *explicit_n_vocab != 0) {
    const auto entries =
        static_cast<std::int64_t>(core_bpe_->token_count() + special_tokens_.size());
    if (entries != *explicit_n_vocab) throw AssertionError();
    if (static_cast<std::int64_t>(max_token_value) != *explicit_n_vocab - 1) throw AssertionError();
  }
}

Encoding::Encoding(EncodingArgs args)
    : Encoding(std::move(args.name), std::move(args.pat_str), std::move(args.mergeable_ranks),
               std::move(args.special_tokens), args.explicit_n_vocab) {}

// Concurrent first callers wait until one of them has filled the table. If building it throws, the
// flag stays unset and the next call tries again.
const RankTable& Encoding::_mergeable_ranks() const {
  std::call_once(mergeable_ranks_once_,
                 [this] { mergeable_ranks_ = core_bpe_->mergeable_ranks(); });
  return mergeable_ranks_;
}

// Defined here because the header only declares CoreBPE, and the unique_ptr needs the complete
// type to delete it.
Encoding::~Encoding() = default;

std::string Encoding::repr() const {
  return "<Encoding '" + name + "'>";
}

// Turns the two options into concrete sets. With special tokens A, B and C and only A allowed, a
// disallowed value of "all" comes to B and C. With both options "all" nothing is left to disallow,
// and the callers skip the search.
Encoding::Resolved Encoding::resolve(const AllowedSpecial& allowed,
                                     const DisallowedSpecial& disallowed) const {
  Resolved r;
  r.allowed = std::holds_alternative<AllSpecial>(allowed) ? &special_tokens_set()
                                                          : &std::get<SpecialSet>(allowed);
  if (std::holds_alternative<AllSpecial>(disallowed)) {
    // With nothing allowed, as by default, the encoding's own set serves and no text is copied.
    if (r.allowed->empty()) {
      r.disallowed_set = &special_tokens_set();
    } else {
      for (const auto& token : special_tokens_set())
        if (!r.allowed->contains(token)) r.disallowed_storage.insert(token);
    }
  } else {
    // An explicit set is taken as given, even where it overlaps the allowed one. The search runs
    // before the encoding, so a text in both sets makes the call fail.
    r.disallowed_set = &std::get<SpecialSet>(disallowed);
  }
  return r;
}

Tokens Encoding::encode_resolved(std::string_view text, const Resolved& resolved,
                                 const SpecialTokenRegex* check) const {
  // Classified before the search, so an error thrown for ill-formed text comes ahead of one for a
  // disallowed token.
  const TextForm form = classify_text(text);
  if (check)
    if (auto match = check->search(text)) raise_disallowed_special_token(*match);
  if (form == TextForm::utf8) return core_bpe_->encode(text, *resolved.allowed);
  // The search above saw the original text; only the core gets the text with the surrogates
  // replaced.
  return core_bpe_->encode(surrogate_fallback(text), *resolved.allowed);
}

Tokens Encoding::encode(std::string_view text, const EncodeOptions& options) const {
  const Resolved r = resolve(options.allowed_special, options.disallowed_special);
  // Holding the shared_ptr keeps the pattern alive during the search, even if other threads push
  // it out of the cache meanwhile.
  std::shared_ptr<const SpecialTokenRegex> check;
  if (!r.disallowed().empty()) check = _special_token_regex(r.disallowed());
  return encode_resolved(text, r, check.get());
}

Tokens Encoding::encode(std::u16string_view text, const EncodeOptions& options) const {
  // The converted string is a temporary that lives until the UTF-8 overload has returned, and that
  // overload also decides what becomes of lone surrogates.
  return encode(std::string_view(utf16_to_generalized_utf8(text)), options);
}

// Makes no search for special tokens, so text that spells one raises no error here. The single and
// the batch calls both end up here and so treat surrogates alike.
Tokens Encoding::encode_ordinary_checked(std::string_view text) const {
  if (classify_text(text) == TextForm::utf8) return core_bpe_->encode_ordinary(text);
  return core_bpe_->encode_ordinary(surrogate_fallback(text));
}

Tokens Encoding::encode_ordinary(std::string_view text) const {
  return encode_ordinary_checked(text);
}

Tokens Encoding::encode_ordinary(std::u16string_view text) const {
  return encode_ordinary_checked(utf16_to_generalized_utf8(text));
}

std::vector<Tokens> Encoding::encode_ordinary_batch(const std::vector<std::string>& text,
                                                    int num_threads) const {
  // Capturing by reference is enough, because run_batch joins its threads before it returns or
  // throws.
  return run_batch(text.size(), num_threads,
                   [&](std::size_t i) { return encode_ordinary_checked(text[i]); });
}

std::vector<Tokens> Encoding::encode_batch(const std::vector<std::string>& text,
                                           const BatchOptions& options) const {
  // run_batch makes the same test, but only after the pattern has been compiled; testing here
  // reports the thread count first and saves that work.
  if (options.num_threads < 1) throw ValueError("num_threads must be at least 1");
  const Resolved r = resolve(options.allowed_special, options.disallowed_special);
  std::shared_ptr<const SpecialTokenRegex> check;
  // Fetched once for the whole batch, so the workers do not contend for the lock of the cache for
  // every text.
  if (!r.disallowed().empty()) check = _special_token_regex(r.disallowed());
  return run_batch(text.size(), options.num_threads,
                   [&](std::size_t i) { return encode_resolved(text[i], r, check.get()); });
}

std::pair<Tokens, std::vector<Tokens>> Encoding::encode_with_unstable(
    std::string_view text, const EncodeOptions& options) const {
  const TextForm form = classify_text(text);
  const Resolved r = resolve(options.allowed_special, options.disallowed_special);
  // The match is a view into `text`, not into the pattern, so it stays valid after the temporary
  // shared_ptr is gone.
  if (!r.disallowed().empty())
    if (auto match = _special_token_regex(r.disallowed())->search(text))
      raise_disallowed_special_token(*match);
  // Surrogates are refused here rather than replaced. The test follows the search, so a text with
  // both problems reports the disallowed token.
  if (form != TextForm::utf8) raise_no_utf8_form(text);
  return core_bpe_->encode_with_unstable(text, *r.allowed);
}

std::pair<Tokens, std::vector<Tokens>> Encoding::encode_with_unstable(
    std::u16string_view text, const EncodeOptions& options) const {
  return encode_with_unstable(std::string_view(utf16_to_generalized_utf8(text)), options);
}

Rank Encoding::encode_single_token(std::string_view text) const {
  if (classify_text(text) != TextForm::utf8) raise_no_utf8_form(text);
  return core_bpe_->encode_single_token(text);
}

Rank Encoding::encode_single_token(std::u16string_view text) const {
  return encode_single_token(std::string_view(utf16_to_generalized_utf8(text)));
}

Rank Encoding::encode_single_token(Bytes bytes) const {
  // Bytes skip the text check, so a token that is only part of a UTF-8 character can be looked up
  // this way.
  return core_bpe_->encode_single_token(bytes.value);
}

Tokens Encoding::_encode_single_piece(std::string_view text) const {
  if (classify_text(text) != TextForm::utf8) raise_no_utf8_form(text);
  return core_bpe_->encode_single_piece(text);
}

Tokens Encoding::_encode_single_piece(std::u16string_view text) const {
  return _encode_single_piece(std::string_view(utf16_to_generalized_utf8(text)));
}

Tokens Encoding::_encode_single_piece(Bytes bytes) const {
  return core_bpe_->encode_single_piece(bytes.value);
}

// Encodes each piece on its own and joins the ids in text order, so no token spans two pieces.
// Piece offsets count bytes, with the end excluded: begin 3 and end 7 give four bytes from
// position 3.
Tokens Encoding::split_and_encode(std::string_view text) const {
  const auto splitter = makeRegexSplitter(pat_str_);
  Tokens out;
  for (const Piece& piece : splitter->split(text)) {
    const Tokens ids =
        core_bpe_->encode_single_piece(text.substr(piece.begin, piece.end - piece.begin));
    out.insert(out.end(), ids.begin(), ids.end());
  }
  return out;
}

Tokens Encoding::_encode_only_native_bpe(std::string_view text) const {
  if (classify_text(text) != TextForm::utf8) raise_no_utf8_form(text);
  return split_and_encode(text);
}

Tokens Encoding::_encode_only_native_bpe(std::u16string_view text) const {
  return _encode_only_native_bpe(std::string_view(utf16_to_generalized_utf8(text)));
}

Tokens Encoding::_encode_bytes(std::string_view bytes) const {
  // No classification takes place: the bytes go to the core as they are, whether or not they form
  // UTF-8.
  return core_bpe_->_encode_bytes(bytes);
}

std::string Encoding::decode_bytes(std::span<const Rank> tokens) const {
  return core_bpe_->decode_bytes(tokens);
}

std::string Encoding::decode(std::span<const Rank> tokens, const DecodeOptions& options) const {
  // The bytes of the whole sequence are decoded together, so a character whose bytes are spread
  // over several tokens, such as E2 82 and AC, comes out whole.
  return decode_utf8(core_bpe_->decode_bytes(tokens), options.errors);
}

std::string Encoding::decode_single_token_bytes(Rank token) const {
  return core_bpe_->decode_single_token_bytes(token);
}

// Gives one element per id, in order. An element may hold only part of a character, so it need not
// be UTF-8 by itself. An id that makes the core throw ends the call without a partial result.
std::vector<std::string> Encoding::decode_tokens_bytes(std::span<const Rank> tokens) const {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const Rank token : tokens) out.push_back(core_bpe_->decode_single_token_bytes(token));
  return out;
}

std::vector<std::string> Encoding::token_byte_values() const {
  return core_bpe_->token_byte_values();
}

Rank Encoding::eot_token() const {
  const auto it = special_tokens_.find("<|endoftext|>");
  // An encoding without this token is an ordinary case, so the absence is reported as a KeyError
  // and not as an id.
  if (it == special_tokens_.end()) throw KeyError("'<|endoftext|>'");
  return it->second;
}

// The set does not change after the first use, so references and the pointers kept in Resolved
// stay good for the life of the encoding. If filling it throws, the next call runs the loop again,
// and texts already inserted are simply ignored.
const SpecialSet& Encoding::special_tokens_set() const {
  std::call_once(special_set_once_, [this] {
    for (const auto& [text, id] : special_tokens_) special_set_.insert(text);
  });
  return special_set_;
}

}  // namespace ostrelle::tokenizer
