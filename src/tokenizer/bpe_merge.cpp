#include "tokenizer/bpe_merge.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "tokenizer/errors.h"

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
  const std::uint64_t key = static_cast<std::uint64_t>(left) << 32 | right;
  const std::size_t at = ((key * 0x9E3779B97F4A7C15ull) >> 40) % JoinMemo::kEntries;
  JoinMemo::Entry& e = ctx.memo->entries[at];
  if (e.owner == ctx.owner && e.left == left && e.right == right) return e.joined;
  const Rank joined = ctx.ranks.find(p, len);
  e = {left, right, joined, ctx.owner};
  return joined;
}

}  // namespace

JoinMemo& JoinMemo::local() {
  thread_local JoinMemo memo;
  return memo;
}

void bytePairMergeShort(const MergeContext& ctx, std::string_view piece, Tokens& out) {
  const ByteRankMap& ranks = ctx.ranks;
  const std::size_t n = piece.size();
  if (n == 0) return;
  const char* p = piece.data();
  // Part i is the bytes [start[i], start[i+1]) with rank part[i]; pair[i] is the rank of part
  // i joined with part i+1.
  static_assert(kShortPieceLimit < 256, "the scan keeps the index in eight bits");
  std::uint32_t start[kShortPieceLimit + 1];
  Rank part[kShortPieceLimit + 1];
  Rank pair[kShortPieceLimit + 1];
  for (std::size_t i = 0; i < n; ++i) {
    start[i] = static_cast<std::uint32_t>(i);
    part[i] = ranks.byteRank(static_cast<unsigned char>(p[i]));
  }
  start[n] = static_cast<std::uint32_t>(n);
  part[n] = kNone;
  for (std::size_t i = 0; i + 1 < n; ++i) pair[i] = ranks.find(p + i, 2);
  pair[n - 1] = pair[n] = kNone;
  std::size_t m = n;  // number of parts
  // Rank of parts from..to-1 joined, where those are two parts (from, from+1).
  auto joined = [&](std::size_t from, std::size_t to) {
    return join(ctx, part[from], part[from + 1], p + start[from], start[to] - start[from]);
  };
  while (m > 1) {
    // The lowest pair rank, the leftmost of equal ones: a branch-free scan over (rank, index).
    std::uint64_t key = ~std::uint64_t{0};
    for (std::size_t i = 0; i + 1 < m; ++i) {
      const std::uint64_t k = static_cast<std::uint64_t>(pair[i]) << 8 | i;
      key = k < key ? k : key;
    }
    const auto bestRank = static_cast<Rank>(key >> 8);
    if (bestRank == kNone) break;
    const std::size_t best = key & 0xFF;
    // Join parts best and best+1: drop entry best+1 of every array.
    part[best] = bestRank;
    for (std::size_t i = best + 1; i < m; ++i) {
      start[i] = start[i + 1];
      part[i] = part[i + 1];
      pair[i] = pair[i + 1];
    }
    --m;
    // Two independent lookups: let the second one's memory load start before the first.
    const bool right = best + 1 < m;
    if (right && best > 0) ranks.prefetch(p + start[best], start[best + 2] - start[best]);
    if (best > 0) pair[best - 1] = joined(best - 1, best + 1);
    pair[best] = right ? joined(best, best + 2) : kNone;
  }
  for (std::size_t i = 0; i < m; ++i) {
    if (part[i] == kNone) missingPart(piece, start[i], start[i + 1]);
    out.push_back(part[i]);
  }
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
