#pragma once
// WholeChars: three-byte characters (most of Chinese and Japanese) that a merge may take as one
// part from the start instead of three bytes, with exactly the same result. Merging from
// characters takes a third of the steps over a third of the parts.
//
// Why it is exact. Let c = b1 b2 b3 be a token whose bytes also merge by a two-byte token
// (b1b2 or b2b3, whichever has the lower rank). Merging from bytes, c's inner joins happen at
// ranks up to pathMax = max(rank of that pair, rank of c). Suppose every join the piece could
// offer between a part of c and the text around it ranks above the inner join pending at that
// time (a join ending with b1 or b1b2, or starting with b3 or b2b3), and every join of the
// whole c with a neighbour ranks above pathMax. Then while c is incomplete, its pending inner
// join always ranks below any join touching c, so no join touches c until c is whole; and a
// join that the character start would make with c early ranks above pathMax, so it cannot be
// chosen before c is whole in the byte start either. Both starts so make the same joins
// outside c in the same order. The joins "the piece could offer" are the tokens that equal
// the piece's bytes around c: the table lists, per character, the few tokens of low enough
// rank (the dangers), and a piece takes c whole when none of them matches its bytes there.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/byte_rank_map.h"
#include "tokenizer/types.h"

namespace ostrelle::tokenizer {

// Calls the visitor with the bytes and rank of every mergeable token; it may leave out tokens
// whose first and last bytes are both ASCII, which cannot reach into a multi-byte character.
using TokenVisitor = std::function<void(std::string_view bytes, Rank rank)>;
using TokenSource = std::function<void(const TokenVisitor&)>;

class WholeCharTable {
 public:
  WholeCharTable(const TokenSource& tokens, const ByteRankMap& ranks);

  // What at() tells besides the rank: no token longer than the character starts with it (so
  // a part that is just the character never joins its right neighbour), or ends with it (never
  // joins its left neighbour).
  static constexpr std::uint8_t kNoLongerStart = 1;
  static constexpr std::uint8_t kNoLongerEnd = 2;

  // The rank of the three-byte character at p[i, i+3) when the merge of the piece p[0, n) may
  // start from it whole, else ByteRankMap::kNone. Needs i + 3 <= n and p[i] in E0..EF. With a
  // rank, `ends` receives the character's kNoLongerStart and kNoLongerEnd.
  Rank at(const char* p, std::size_t i, std::size_t n) const {
    std::uint8_t ends;
    return at(p, i, n, ends);
  }
  Rank at(const char* p, std::size_t i, std::size_t n, std::uint8_t& ends) const {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if ((u[i + 1] & 0xC0) != 0x80 || (u[i + 2] & 0xC0) != 0x80) return ByteRankMap::kNone;
    const std::uint32_t slot = index_[charIndex(u + i)];
    if (slot == 0) return ByteRankMap::kNone;
    const Char& c = chars_[slot - 1];
    for (std::uint32_t d = c.first; d < c.first + c.count; ++d) {
      if (matches(dangers_[d], p, i, n)) return ByteRankMap::kNone;
    }
    ends = c.ends;
    return c.rank;
  }

  // The same for a part that is the single byte b (0 for ASCII bytes), about tokens of three
  // bytes and more: it holds for the joins of such a part with a part of two bytes or more.
  std::uint8_t byteEnds(unsigned char b) const { return byteEnds_[b]; }

  // How many characters may be taken whole in some piece.
  std::size_t size() const { return chars_.size(); }

 private:
  // A token that would join a part of the character (or all of it) with the bytes around it
  // early enough to change the merge: its bytes, starting `delta` bytes from the character.
  // The first (up to) eight bytes are kept in a word, so most checks are one comparison.
  struct Danger {
    std::uint64_t head;
    std::uint64_t mask;    // of the head's bytes
    std::uint32_t offset;  // in bytes_
    std::uint16_t len;
    std::int16_t delta;
  };
  struct Char {
    Rank rank;
    std::uint32_t first;  // dangers_[first, first + count)
    std::uint16_t count;
    std::uint8_t ends;  // kNoLongerStart | kNoLongerEnd
  };

  // The low 16 bits of the code point, for lead bytes E0..EF followed by two continuations.
  static std::size_t charIndex(const unsigned char* u) {
    return (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
  }
  // The first min(len, 8) bytes of p as a zero-padded little-endian word.
  static std::uint64_t head(const char* p, std::size_t len) {
    std::uint64_t v = 0;
    if (len >= 8) {
      std::memcpy(&v, p, 8);
    } else {
      for (std::size_t k = 0; k < len; ++k) {
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
      }
    }
    return v;
  }
  bool matches(const Danger& d, const char* p, std::size_t i, std::size_t n) const {
    const auto start = static_cast<std::ptrdiff_t>(i) + d.delta;
    if (start < 0 || static_cast<std::size_t>(start) + d.len > n) return false;
    std::uint64_t word;
    if (static_cast<std::size_t>(start) + 8 <= n) {
      std::memcpy(&word, p + start, 8);
      word &= d.mask;
    } else {
      word = head(p + start, d.len);
    }
    if (word != d.head) return false;
    return d.len <= 8 || std::memcmp(bytes_.data() + d.offset + 8, p + start + 8, d.len - 8) == 0;
  }

  std::uint8_t byteEnds_[256] = {};
  std::vector<std::uint32_t> index_;  // by charIndex: 1 + index in chars_, or 0
  std::vector<Char> chars_;
  std::vector<Danger> dangers_;
  std::string bytes_;
};

// The table, built at its first use: text without such characters never pays for it.
class WholeChars {
 public:
  WholeChars(TokenSource tokens, const ByteRankMap& ranks)
      : tokens_(std::move(tokens)), ranks_(ranks) {}

  // Safe to call from several threads; after the first call, one load.
  const WholeCharTable& table() const {
    if (const WholeCharTable* t = ready_.load(std::memory_order_acquire)) return *t;
    std::call_once(once_, [this] {
      table_ = std::make_unique<WholeCharTable>(tokens_, ranks_);
      ready_.store(table_.get(), std::memory_order_release);
    });
    return *table_;
  }

 private:
  TokenSource tokens_;
  const ByteRankMap& ranks_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<WholeCharTable> table_;
  mutable std::atomic<const WholeCharTable*> ready_{nullptr};
};

}  // namespace ostrelle::tokenizer
