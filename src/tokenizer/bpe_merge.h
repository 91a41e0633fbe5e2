#pragma once
// Byte-pair merging of one piece: start from single bytes, repeatedly join the adjacent pair
// whose joined bytes have the lowest rank (the leftmost of equal ones) until no adjacent pair
// joins into a known token. Short pieces use a tight loop over arrays on the stack; long
// pieces a heap over a linked list, so the work grows as n log n, never n squared.

#include <cstdint>
#include <string_view>

#include "tokenizer/byte_rank_map.h"
#include "tokenizer/types.h"
#include "tokenizer/whole_chars.h"

namespace ostrelle::tokenizer {

// A small per-thread memo of joins: (rank of the left part, rank of the right part) -> rank
// of their joined bytes, or none. The joined bytes depend only on the two tokens, so the memo
// is exact; it keeps the hot joins of a text in the fastest cache instead of hashing the bytes
// and probing the big table again. Entries carry the id of the rank table they came from.
class JoinMemo {
 public:
  static constexpr std::size_t kEntries = 16384;
  struct Entry {
    std::uint64_t pair = 0;  // left << 32 | right
    Rank joined = ByteRankMap::kNone;
    std::uint32_t owner = 0;  // 0: empty
  };
  Entry entries[kEntries];

  // The memo of the calling thread.
  static JoinMemo& local();
};

// What a merge works with: the rank table, its id for the memo, the memo (may be null), and
// the characters a merge may start from whole (may be null: start from bytes only).
struct MergeContext {
  const ByteRankMap& ranks;
  std::uint32_t owner = 0;
  JoinMemo* memo = nullptr;
  const WholeChars* chars = nullptr;
};

// Appends the ranks of the merged parts of `piece` to `out`. Throws KeyError when a part
// that remains is not a token (a byte missing from an incomplete rank table).
void bytePairMerge(const MergeContext& ctx, std::string_view piece, Tokens& out);
inline void bytePairMerge(const ByteRankMap& ranks, std::string_view piece, Tokens& out) {
  bytePairMerge(MergeContext{ranks}, piece, out);
}

// Pieces up to this many bytes take the array loop.
inline constexpr std::size_t kShortPieceLimit = 128;

// The two strategies by name, for tests and benchmarks.
void bytePairMergeShort(const MergeContext& ctx, std::string_view piece, Tokens& out);
void bytePairMergeLong(const MergeContext& ctx, std::string_view piece, Tokens& out);
// The array loop with the portable scan, which processors without AVX2 take.
void bytePairMergeShortPortable(const MergeContext& ctx, std::string_view piece, Tokens& out);

}  // namespace ostrelle::tokenizer
