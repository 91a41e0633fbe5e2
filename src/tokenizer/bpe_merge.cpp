#include "tokenizer/bpe_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "tokenizer/errors.h"
#include "tokenizer/huge_page_allocator.h"
#include "tokenizer/piece_cache.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define OSTRELLE_HAVE_AVX2_SCAN 1
#endif

namespace ostrelle::tokenizer {
namespace {

constexpr Rank kNone = ByteRankMap::kNone;

[[noreturn]] void missingPart(std::string_view piece, std::size_t begin, std::size_t end) {
  std::string hex;
  for (std::size_t i = begin; i < end && i < begin + 16; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(piece[i]));
    hex += buf;
  }
  throw KeyError("bytes " + hex + (end - begin > 16 ? "..." : "") +
                 " of a piece are not a token of the encoding (incomplete rank table)");
}

// The rank of the joined parts [p, p+len) with ranks `left` and `right`.
[[gnu::always_inline]] inline Rank join(const MergeContext& ctx, Rank left, Rank right,
                                        const char* p, std::size_t len) {
  if (len <= 2 || ctx.memo == nullptr || left == kNone || right == kNone) {
    return ctx.ranks.find(p, len);
  }
  if (len > ctx.ranks.maxKeyLength()) return kNone;
  // The memo first, for joins that are tokens and joins that are not alike: a text repeats
  // its pairs, and a hit costs one multiplication and one load instead of hashing the bytes.
  const std::uint64_t pair = static_cast<std::uint64_t>(left) << 32 | right;
  const std::size_t at = ((pair * 0x9E3779B97F4A7C15ull) >> 40) % JoinMemo::kEntries;
  JoinMemo::Entry& e = ctx.memo->entries[at];
  if (e.pair == pair && e.owner == ctx.owner) return e.joined;
  // The key is hashed once for the table's small filter (most joins are no token) and the table.
  const ByteRankMap::Key k = ctx.ranks.key(p, len);
  const Rank joined = ctx.ranks.mayContain(k) ? ctx.ranks.findMayContained(k) : kNone;
  e = {pair, joined, ctx.owner};
  return joined;
}

// Keys of the short loop: rank << 7 | offset, so one unsigned minimum finds the lowest rank
// and, among equal ranks, the leftmost pair. kNoKey marks no pair.
constexpr std::uint32_t kNoKey = 0xFFFFFFFF;
constexpr int kOffsetBits = 7;
inline std::uint32_t pairKey(Rank rank, std::size_t offset) {
  return rank == kNone ? kNoKey : rank << kOffsetBits | static_cast<std::uint32_t>(offset);
}

// The lowest of key[0..count), count a multiple of eight.
inline std::uint32_t lowestKey(const std::uint32_t* key, std::size_t count) {
#if defined(__SSE2__)
  // SSE2 has no unsigned 32-bit minimum: flip the sign bits and compare signed. Two running
  // minimums keep the dependency chains short.
  const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
  auto lower = [](__m128i x, __m128i y) {
    const __m128i less = _mm_cmpgt_epi32(x, y);
    return _mm_or_si128(_mm_and_si128(less, y), _mm_andnot_si128(less, x));
  };
  auto load = [&](std::size_t i) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i)), flip);
  };
  __m128i low0 = _mm_set1_epi32(0x7FFFFFFF);
  __m128i low1 = low0;
  for (std::size_t i = 0; i < count; i += 8) {
    low0 = lower(low0, load(i));
    low1 = lower(low1, load(i + 4));
  }
  __m128i low = lower(low0, low1);
  low = lower(low, _mm_shuffle_epi32(low, 0x4E));
  low = lower(low, _mm_shuffle_epi32(low, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(low)) ^ 0x80000000u;
#else
  std::uint32_t low = kNoKey;
  for (std::size_t i = 0; i < count; ++i) low = key[i] < low ? key[i] : low;
  return low;
#endif
}

#if defined(OSTRELLE_HAVE_AVX2_SCAN)
// The same with AVX2: an unsigned minimum of eight keys in one instruction, about a fifth of
// the work of the SSE2 scan, which dominates merging pieces of dozens of bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t lowestKeyAvx2(
    const std::uint32_t* key, std::size_t count) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key));
  for (std::size_t i = 8; i < count; i += 8) {
    low = _mm256_min_epu32(low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + i)));
  }
  __m128i half = _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  half = _mm_min_epu32(half, _mm_shuffle_epi32(half, 0x4E));
  half = _mm_min_epu32(half, _mm_shuffle_epi32(half, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(half));
}

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

struct PlainScan {
  [[gnu::always_inline]] static std::uint32_t lowest(const std::uint32_t* key, std::size_t count) {
    return lowestKey(key, count);
  }
};
#if defined(OSTRELLE_HAVE_AVX2_SCAN)
struct Avx2Scan {
  [[gnu::target("avx2")]] static std::uint32_t lowest(const std::uint32_t* key, std::size_t count) {
    return lowestKeyAvx2(key, count);
  }
};
#endif

}  // namespace

namespace {

// The join memo and the piece cache of a thread in one block of whole 2 MiB pages: one huge
// page fault instead of a hundred 4 KiB ones, which on a virtual machine take a few
// milliseconds of every thread's first encoding. On the heap: a large thread-local object
// would take its room from every thread's stack.
struct ThreadCaches {
  JoinMemo memo;
  PieceCache pieces;
};

ThreadCaches& threadCaches() {
  struct Block {
    ThreadCaches* caches;
    Block() : caches(HugePageAllocator<ThreadCaches>().allocate(1)) { new (caches) ThreadCaches(); }
    ~Block() {
      caches->~ThreadCaches();
      HugePageAllocator<ThreadCaches>().deallocate(caches, 1);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
  };
  thread_local const Block block;
  return *block.caches;
}

}  // namespace

JoinMemo& JoinMemo::local() {
  return threadCaches().memo;
}

PieceCache& PieceCache::local() {
  return threadCaches().pieces;
}

namespace {

// The array loop over a piece of 1..kShortPieceLimit bytes; Scan finds the lowest key.
template <class Scan>
inline void mergeShort(const MergeContext& ctx, std::string_view piece, Tokens& out) {
  const ByteRankMap& ranks = ctx.ranks;
  const std::size_t n = piece.size();
  const char* p = piece.data();
  // Parts are named by the offset of their first byte and never move: part i ends where part
  // next[i] starts. key[i] holds the rank of part i joined with the part after it; the key
  // of a part that was joined into its left neighbour is kNoKey, so a scan over all offsets
  // sees only live pairs. No shifting of arrays, no allocation.
  static_assert(kShortPieceLimit <= (1 << kOffsetBits), "offsets fit in the key");
  std::uint8_t next[kShortPieceLimit + 1];
  std::uint8_t prev[kShortPieceLimit + 1];
  Rank part[kShortPieceLimit + 1];
  std::uint32_t key[kShortPieceLimit + 8];
  // Per part, WholeCharTable's kNoLongerStart and kNoLongerEnd while the part is a character
  // taken whole or a single byte: a join of such a part on that side is no token, known
  // without a lookup (for a byte, when the other part has two bytes or more).
  std::uint8_t ends[kShortPieceLimit + 1];
  // Parts start as single bytes, or as whole three-byte characters where that gives the same
  // result (whole_chars.h). Only Chinese, Japanese and Korean characters (lead bytes E3..ED,
  // U+3000..U+DFFF) are tried: they come in long runs, where starting whole pays; other text
  // never builds the table.
  bool whole = false;
  std::size_t last = 0;
  std::size_t i = 0;
  auto maybeWhole = [&](unsigned char b) {
    return b >= 0xE3 && b <= 0xED && i + 3 <= n && ctx.chars != nullptr;
  };
  // Bytes up to the first such character, the only parts of most pieces.
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (maybeWhole(b)) break;
    part[i] = ranks.byteRank(b);
    next[i] = static_cast<std::uint8_t>(i + 1);
    prev[i] = static_cast<std::uint8_t>(last);  // not read for the first part
    last = i;
  }
  if (i < n) {
    // From the first character on, with the marks (those of the bytes before are none).
    const WholeCharTable& chars = ctx.chars->table();
    std::memset(ends, 0, i);
    while (i < n) {
      const auto b = static_cast<unsigned char>(p[i]);
      Rank r = ranks.byteRank(b);
      std::size_t len = 1;
      ends[i] = chars.byteEnds(b);
      if (maybeWhole(b)) {
        std::uint8_t end;
        const Rank c = chars.at(p, i, n, end);
        if (c != kNone) {
          r = c;
          len = 3;
          whole = true;
          ends[i] = end;
        }
      }
      part[i] = r;
      next[i] = static_cast<std::uint8_t>(i + len);
      prev[i] = static_cast<std::uint8_t>(last);
      last = i;
      i += len;
    }
  }
  // Pad to a multiple of eight for the scan.
  const std::size_t scan = (n + 7) & ~std::size_t{7};
  if (whole) {
    for (std::size_t i = 0; i < scan; ++i) key[i] = kNoKey;
    for (std::size_t i = 0; next[i] < n; i = next[i]) {
      const std::size_t right = next[i];
      key[i] = ((ends[i] & WholeCharTable::kNoLongerStart) != 0 ||
                (ends[right] & WholeCharTable::kNoLongerEnd) != 0) &&
                       next[right] - i >= 3
                   ? kNoKey
                   : pairKey(join(ctx, part[i], part[right], p + i, next[right] - i), i);
    }
  } else {
    for (std::size_t i = 0; i + 1 < n; ++i) key[i] = pairKey(ranks.find(p + i, 2), i);
    for (std::size_t i = n - 1; i < scan; ++i) key[i] = kNoKey;
  }
  // The joining loop; the marks of `ends` are read only where characters were taken whole
  // (elsewhere they are few and the loop of plain pieces stays as lean as before).
  auto joinUntilStuck = [&](auto marks) {
    constexpr bool kMarks = decltype(marks)::value;
    for (;;) {
      const std::uint32_t lowest = Scan::lowest(key, scan);
      if (lowest == kNoKey) break;
      const Rank rank = lowest >> kOffsetBits;
      const std::size_t at = lowest & ((1u << kOffsetBits) - 1);
      const std::size_t right = next[at];
      const std::size_t end = next[right];
      part[at] = rank;
      if (kMarks) ends[at] = 0;
      key[right] = kNoKey;
      next[at] = static_cast<std::uint8_t>(end);
      const bool hasRight = end < n;
      if (hasRight) prev[end] = static_cast<std::uint8_t>(at);
      // Two independent lookups: let the second one's memory load start before the first.
      if (hasRight && at > 0) ranks.prefetch(p + at, next[end] - at);
      if (at > 0) {
        const std::size_t left = prev[at];
        key[left] = kMarks && (ends[left] & WholeCharTable::kNoLongerStart) != 0
                        ? kNoKey
                        : pairKey(join(ctx, part[left], rank, p + left, end - left), left);
      }
      key[at] = hasRight && !(kMarks && (ends[end] & WholeCharTable::kNoLongerEnd) != 0)
                    ? pairKey(join(ctx, rank, part[end], p + at, next[end] - at), at)
                    : kNoKey;
    }
  };
  if (whole) {
    joinUntilStuck(std::true_type{});
  } else {
    joinUntilStuck(std::false_type{});
  }
  for (std::size_t i = 0; i < n; i = next[i]) {
    if (part[i] == kNone) missingPart(piece, i, next[i]);
    out.push_back(part[i]);
  }
}

[[gnu::flatten]] void mergeShortPlain(const MergeContext& ctx, std::string_view piece,
                                      Tokens& out) {
  mergeShort<PlainScan>(ctx, piece, out);
}
#if defined(OSTRELLE_HAVE_AVX2_SCAN)
// Flattened, so the scan is inlined where AVX2 may be used.
[[gnu::target("avx2"), gnu::flatten]] void mergeShortAvx2(const MergeContext& ctx,
                                                          std::string_view piece, Tokens& out) {
  mergeShort<Avx2Scan>(ctx, piece, out);
}
#endif

}  // namespace

void bytePairMergeShort(const MergeContext& ctx, std::string_view piece, Tokens& out) {
  const std::size_t n = piece.size();
  if (n == 0) return;
  // Keys pack a rank in 25 bits; tables with larger ranks take the heap.
  if (ctx.ranks.maxRank() >= kNoKey >> kOffsetBits || n > kShortPieceLimit) {
    bytePairMergeLong(ctx, piece, out);
    return;
  }
#if defined(OSTRELLE_HAVE_AVX2_SCAN)
  if (cpuHasAvx2()) {
    mergeShortAvx2(ctx, piece, out);
    return;
  }
#endif
  mergeShortPlain(ctx, piece, out);
}

void bytePairMergeShortPortable(const MergeContext& ctx, std::string_view piece, Tokens& out) {
  if (piece.empty()) return;
  if (ctx.ranks.maxRank() >= kNoKey >> kOffsetBits || piece.size() > kShortPieceLimit) {
    bytePairMergeLong(ctx, piece, out);
    return;
  }
  mergeShortPlain(ctx, piece, out);
}

void bytePairMergeLong(const MergeContext& ctx, std::string_view piece, Tokens& out) {
  const ByteRankMap& ranks = ctx.ranks;
  const std::size_t n = piece.size();
  if (n == 0) return;
  const char* p = piece.data();
  // Parts are named by their first byte's offset; next[i] is where part i ends.
  std::vector<std::uint32_t> next(n), prev(n);
  std::vector<Rank> part(n), pair(n);
  // Heap of (rank << 32 | offset): the lowest rank first, the leftmost among equal ranks.
  std::vector<std::uint64_t> heap;
  heap.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    next[i] = static_cast<std::uint32_t>(i + 1);
    prev[i] = static_cast<std::uint32_t>(i - 1);  // wraps for i == 0: never read
    part[i] = ranks.byteRank(static_cast<unsigned char>(p[i]));
    pair[i] = i + 1 < n ? ranks.find(p + i, 2) : kNone;
    if (pair[i] != kNone) heap.push_back(static_cast<std::uint64_t>(pair[i]) << 32 | i);
  }
  std::make_heap(heap.begin(), heap.end(), std::greater<>());
  auto push = [&](std::uint32_t at) {
    heap.push_back(static_cast<std::uint64_t>(pair[at]) << 32 | at);
    std::push_heap(heap.begin(), heap.end(), std::greater<>());
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    const std::uint64_t top = heap.back();
    heap.pop_back();
    const auto at = static_cast<std::uint32_t>(top);
    const auto rank = static_cast<Rank>(top >> 32);
    // Entries go stale when a neighbour merges; the live pair rank tells.
    if (pair[at] != rank) continue;
    const std::uint32_t right = next[at];
    const std::uint32_t end = next[right];
    part[at] = rank;
    pair[right] = kNone;
    next[at] = end;
    if (end < n) {
      prev[end] = at;
      pair[at] = join(ctx, part[at], part[end], p + at, next[end] - at);
      if (pair[at] != kNone) push(at);
    } else {
      pair[at] = kNone;
    }
    if (at > 0) {
      const std::uint32_t left = prev[at];
      pair[left] = join(ctx, part[left], part[at], p + left, end - left);
      if (pair[left] != kNone) push(left);
    }
  }
  for (std::uint32_t i = 0; i < n; i = next[i]) {
    if (part[i] == kNone) missingPart(piece, i, next[i]);
    out.push_back(part[i]);
  }
}

void bytePairMerge(const MergeContext& ctx, std::string_view piece, Tokens& out) {
  if (piece.size() <= kShortPieceLimit) {
    bytePairMergeShort(ctx, piece, out);
  } else {
    bytePairMergeLong(ctx, piece, out);
  }
}

}  // namespace ostrelle::tokenizer
