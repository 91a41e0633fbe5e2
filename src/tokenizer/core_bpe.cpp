// CoreBPE: cutting by the split pattern (split_pattern.h), merging by rank (bpe_merge.h), and
// the special tokens, unstable tails and decoding around them.
#include "tokenizer/core_bpe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "tokenizer/bpe_merge.h"
#include "tokenizer/byte_rank_map.h"
#include "tokenizer/errors.h"
#include "tokenizer/piece_cache.h"
#include "tokenizer/split_pattern.h"
#include "tokenizer/utf8_reader.h"
#include "tokenizer/whole_chars.h"

namespace ostrelle::tokenizer {
namespace {

constexpr Rank kNone = ByteRankMap::kNone;
constexpr std::size_t kBatch = 256;

std::uint32_t nextMemoOwner() {
  static std::atomic<std::uint32_t> next{1};
  std::uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  // After 2^32 cores the ids wrap; 0 marks an empty memo entry.
  while (id == 0) id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

// Bytes as a readable literal for error messages: b'...' with escapes.
std::string bytesRepr(std::string_view bytes) {
  std::string out = "b'";
  for (const unsigned char c : bytes) {
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "'";
}

// Continuations tried after the text to see which trailing pieces a following character could
// change: one character of every class, and the characters the patterns treat specially.
constexpr std::string_view kProbes[] = {
    "a",      "Z",      "s",  "S",      "t",      "l",      "e",      "1",
    "0",      " ",      "  ", "\t",     "\n",     "\r",     "\r\n",   "\n\n",
    "!",      ".",      "'",  "\u00e9", "\u3042", "\u4e00", "\u00a0", "\u3000",
    "\u0663", "\u017f", " a", " 1",     " !",     "a b",    "1 ",     "\xf0\x9f\x98\x80"};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

// Faults in the pages of the output's reserved room a stretch ahead of the ids written: one
// call for many pages instead of a trap per 4 KiB page. On a virtual machine a trap costs
// about 20 microseconds, three times the call's work per page, and a first pass over a text
// writes a page of ids every thousand ids. Pages already there cost almost nothing.
class OutputPages {
 public:
  void ahead(const Tokens& out) {
    if (!supported().load(std::memory_order_relaxed)) return;
    const auto* data = reinterpret_cast<const char*>(out.data());
    if (data != data_) {
      data_ = data;
      done_ = 0;
    }
    const std::size_t used = out.size() * sizeof(Rank);
    const std::size_t room = out.capacity() * sizeof(Rank);
    if (used + kStep / 2 < done_ || done_ >= room) return;
    const std::size_t from = std::max(done_, used);
    const std::size_t to = std::min(room, used + kStep);
    done_ = to;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages only; the page holding `from` belongs to the process whatever else it holds,
    // and populating changes no byte.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data + from) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data + to) & ~(page - 1);
    if (end <= begin) return;
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL) {
      supported().store(false, std::memory_order_relaxed);  // an older kernel
    }
  }

 private:
  static constexpr std::size_t kStep = std::size_t{256} << 10;
  static std::atomic<bool>& supported() {
    static std::atomic<bool> flag{true};
    return flag;
  }
  const char* data_ = nullptr;
  std::size_t done_ = 0;
};

}  // namespace

struct CoreBPE::Impl {
  explicit Impl(RankList encoder)
      : tokens(std::move(encoder)),
        ranks(tokens),
        wholeChars([this](const TokenVisitor& visit) { visitTokens(visit); }, ranks) {
    // A token listed twice keeps its last rank only: the rare list that repeats a token is
    // made distinct (through a table) and the lookup built again.
    if (ranks.hadRepeats()) {
      tokens = RankList(tokens.table());
      ranks = ByteRankMap(tokens);
    }
  }

  // The distinct tokens; their bytes serve the decoding below.
  RankList tokens;
  ByteRankMap ranks;
  WholeChars wholeChars;
  // Tells this core's entries in the per-thread join memo apart from other cores'.
  const std::uint32_t memoOwner = nextMemoOwner();

  // Decoding: where the bytes of every mergeable token lie in tokens.bytes, by rank.
  // Rank files list token i as entry i: then the entries are the table by rank, and the
  // tables below stay empty.
  bool inRankOrder = false;
  LargeVector<std::uint32_t> offsetOf;  // by rank; kNone where no token has the rank
  LargeVector<std::uint32_t> lengthOf;
  std::unordered_map<Rank, std::pair<std::uint32_t, std::uint32_t>> sparse;  // ranks beyond dense
  LargeVector<Rank> byRank;  // mergeable ranks in ascending order

  std::size_t rankCount() const { return inRankOrder ? tokens.entries.size() : byRank.size(); }
  // The i-th mergeable rank in ascending order.
  Rank rankAt(std::size_t i) const { return inRankOrder ? static_cast<Rank>(i) : byRank[i]; }

  std::unordered_map<std::string, Rank> specialByText;
  std::unordered_map<Rank, std::string> specialById;

  std::unique_ptr<Splitter> splitter;

  // Mergeable ranks ordered by their bytes, built at the first unstable encoding.
  mutable std::once_flag sortedOnce;
  mutable std::vector<Rank> sortedByBytes;

  std::string_view bytesOf(Rank rank) const {
    if (inRankOrder)
      return rank < tokens.entries.size() ? tokens.bytesOf(tokens.entries[rank]) : "";
    if (rank < offsetOf.size()) {
      if (offsetOf[rank] == kNone) return {};
      return std::string_view(tokens.bytes).substr(offsetOf[rank], lengthOf[rank]);
    }
    if (auto it = sparse.find(rank); it != sparse.end()) {
      return std::string_view(tokens.bytes).substr(it->second.first, it->second.second);
    }
    return {};
  }
  // The tokens WholeChars asks for: ASCII at both ends are left out (most of them).
  void visitTokens(const TokenVisitor& visit) const {
    for (std::size_t i = 0; i < rankCount(); ++i) {
      const Rank r = rankAt(i);
      const std::string_view bytes = bytesOf(r);
      if (bytes.empty()) continue;
      if ((static_cast<unsigned char>(bytes.front()) | static_cast<unsigned char>(bytes.back())) <
          0x80) {
        continue;
      }
      visit(bytes, r);
    }
  }
  bool isMergeable(Rank rank) const {
    if (inRankOrder) return rank < tokens.entries.size();
    if (rank < offsetOf.size()) return offsetOf[rank] != kNone;
    return sparse.count(rank) != 0;
  }

  MergeContext mergeContext() const { return {ranks, memoOwner, &JoinMemo::local(), &wholeChars}; }

  // Appends the byte-pair encoding of one piece.
  void encodePiece(const MergeContext& ctx, const char* p, std::size_t len, Tokens& out) const {
    if (len <= 2) {
      const Rank r = ranks.find(p, len);
      if (r != kNone) {
        out.push_back(r);
        return;
      }
      bytePairMerge(ctx, {p, len}, out);
      return;
    }
    // Most pieces are one token. A piece that equals a token merges into that token unless
    // the merges take another road; whether they do is settled once per token.
    const std::size_t slot = ranks.findSlot(p, len);
    if (slot != ByteRankMap::kNoSlot) {
      // The slot's state: whether a piece equal to the token merges into the token itself
      // (1), or not (2), or not known yet (0). Every thread computes the same value, so a
      // relaxed race is harmless.
      const std::uint8_t state = ranks.slotState(slot);
      const Rank rank = ranks.slotRank(slot);
      if (state == 1) {
        out.push_back(rank);
        return;
      }
      if (state == 0) {
        const std::size_t before = out.size();
        bytePairMerge(ctx, {p, len}, out);
        const bool whole = out.size() == before + 1 && out.back() == rank;
        ranks.setSlotState(slot, whole ? 1 : 2);
        return;
      }
    }
    PieceCache& cache = PieceCache::local();
    if (cache.lookup(memoOwner, p, len, out)) return;
    const std::size_t before = out.size();
    bytePairMerge(ctx, {p, len}, out);
    cache.store(memoOwner, p, len, out.data() + before, out.size() - before);
  }

  void encodeOrdinary(std::string_view text, Tokens& out) const {
    const MergeContext ctx = mergeContext();
    Piece batch[kBatch];
    OutputPages pages;
    std::size_t from = 0;
    for (;;) {
      pages.ahead(out);
      const std::size_t n = splitter->find(text, from, batch, kBatch);
      // Pieces are mostly single tokens found in one probe of a big table: start loading the
      // slots a few pieces ahead so the probes do not wait for memory one after another.
      constexpr std::size_t kAhead = 6;
      for (std::size_t i = 0; i < n && i < kAhead; ++i) {
        ranks.prefetch(text.data() + batch[i].begin, batch[i].end - batch[i].begin);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
          const Piece& ahead = batch[i + kAhead];
          ranks.prefetch(text.data() + ahead.begin, ahead.end - ahead.begin);
        }
        encodePiece(ctx, text.data() + batch[i].begin, batch[i].end - batch[i].begin, out);
      }
      if (n < kBatch) break;
      from = batch[n - 1].end;
    }
  }

  // The allowed texts that are special tokens of this encoding; other texts cannot be encoded
  // as a special token and are left to the ordinary encoding.
  std::vector<std::pair<std::string_view, Rank>> allowedSpecials(
      const std::unordered_set<std::string>& allowed) const {
    std::vector<std::pair<std::string_view, Rank>> out;
    for (const std::string& text : allowed) {
      if (text.empty()) continue;
      if (auto it = specialByText.find(text); it != specialByText.end()) {
        out.emplace_back(it->first, it->second);
      }
    }
    return out;
  }

  // Encodes `text` cut at the allowed special texts, except for the stretch after the last
  // special text, whose offset it returns (the text's size when the text ends with one).
  std::size_t encodeUpToLastStretch(std::string_view text,
                                    const std::unordered_set<std::string>& allowed,
                                    Tokens& out) const {
    const auto specials = allowedSpecials(allowed);
    std::size_t pos = 0;
    if (specials.empty()) return pos;
    // One pass over the text for all the texts: only where one of their first bytes stands
    // are they compared (with one first byte, as all of cl100k_base's, found by memchr).
    bool starts[256] = {};
    const auto only = static_cast<unsigned char>(specials[0].first[0]);
    bool oneFirst = true;
    for (const auto& [special, rank] : specials) {
      const auto b = static_cast<unsigned char>(special[0]);
      starts[b] = true;
      oneFirst = oneFirst && b == only;
    }
    std::size_t at = 0;  // where to look for the next candidate
    for (;;) {
      std::size_t c = at;
      if (oneFirst) {
        const void* found =
            c < text.size() ? std::memchr(text.data() + c, only, text.size() - c) : nullptr;
        if (found == nullptr) return pos;
        c = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
      } else {
        while (c < text.size() && !starts[static_cast<unsigned char>(text[c])]) ++c;
        if (c == text.size()) return pos;
      }
      // The longest text starting here: the leftmost occurrence wins, then the longest.
      const std::pair<std::string_view, Rank>* best = nullptr;
      const std::string_view rest = text.substr(c);
      for (const auto& special : specials) {
        if (rest.starts_with(special.first) &&
            (best == nullptr || special.first.size() > best->first.size())) {
          best = &special;
        }
      }
      if (best == nullptr) {
        at = c + 1;
        continue;
      }
      encodeOrdinary(text.substr(pos, c - pos), out);
      out.push_back(best->second);
      pos = c + best->first.size();
      at = pos;
    }
  }

  const std::vector<Rank>& sorted() const {
    std::call_once(sortedOnce, [this] {
      sortedByBytes.resize(rankCount());
      for (std::size_t i = 0; i < sortedByBytes.size(); ++i) sortedByBytes[i] = rankAt(i);
      std::sort(sortedByBytes.begin(), sortedByBytes.end(),
                [this](Rank a, Rank b) { return bytesOf(a) < bytesOf(b); });
    });
    return sortedByBytes;
  }

  // The first piece of `pieces` (cut from `text`) that some continuation of the text may cut
  // differently; the last piece always counts as changeable.
  std::size_t firstUnstablePiece(std::string_view text, const std::vector<Piece>& pieces) const {
    const std::size_t m = pieces.size();
    if (m == 0) return 0;
    std::size_t unstable = m - 1;
    std::string probed;
    std::vector<Piece> cut(kBatch);
    // Re-cut from a piece boundary `base` before the tail; widen the window when a probe
    // disagrees right at the base.
    std::size_t window = 4;
    for (;;) {
      const std::size_t base = m > window ? m - window : 0;
      std::size_t agree = unstable;
      for (const std::string_view probe : kProbes) {
        probed.assign(text);
        probed.append(probe);
        std::size_t same = base;
        std::size_t from = pieces[base].begin;
        bool done = false;
        while (!done && same < agree) {
          const std::size_t n = splitter->find(probed, from, cut.data(), kBatch);
          for (std::size_t i = 0; i < n && same < agree; ++i, ++same) {
            if (!(cut[i] == pieces[same])) {
              done = true;
              break;
            }
          }
          if (n < kBatch) break;
          from = cut[n - 1].end;
        }
        agree = std::min(agree, same);
      }
      unstable = agree;
      if (unstable > base || base == 0) return unstable;
      window *= 4;
    }
  }
};

CoreBPE::CoreBPE(RankList encoder, const SpecialTokens& special_tokens, std::string_view pattern)
    : impl_(std::make_unique<Impl>(std::move(encoder))) {
  Impl& d = *impl_;
  d.splitter = makeSplitter(pattern);

  const std::size_t count = d.tokens.entries.size();
  d.inRankOrder = true;
  for (std::size_t i = 0; i < count && d.inRankOrder; ++i) {
    d.inRankOrder = d.tokens.entries[i].rank == i;
  }
  if (!d.inRankOrder) {
    // Ranks are normally 0..n-1 with few gaps; a table with huge ranks keeps a map instead.
    const std::size_t dense =
        std::min<std::size_t>(std::size_t{d.ranks.maxRank()} + 1, count * 2 + 1024);
    d.offsetOf.assign(dense, kNone);
    d.lengthOf.assign(dense, 0);
    for (const RankList::Entry& e : d.tokens.entries) {
      if (e.rank < dense) {
        d.offsetOf[e.rank] = e.offset;
        d.lengthOf[e.rank] = e.length;
      } else {
        d.sparse[e.rank] = {e.offset, e.length};
      }
    }
    // Ranks in ascending order: the dense ones as they stand, the few others sorted.
    d.byRank.reserve(count);
    for (Rank r = 0; r < dense; ++r) {
      if (d.offsetOf[r] != kNone) d.byRank.push_back(r);
    }
    const std::size_t denseCount = d.byRank.size();
    for (const auto& [rank, where] : d.sparse) d.byRank.push_back(rank);
    std::sort(d.byRank.begin() + static_cast<std::ptrdiff_t>(denseCount), d.byRank.end());
  }
  for (const auto& [text, rank] : special_tokens) {
    d.specialByText.emplace(text, rank);
    d.specialById.emplace(rank, text);
  }
}

CoreBPE::~CoreBPE() = default;

std::size_t CoreBPE::token_count() const {
  return impl_->tokens.entries.size();
}

Rank CoreBPE::max_rank() const {
  return impl_->ranks.maxRank();
}

RankTable CoreBPE::mergeable_ranks() const {
  return impl_->tokens.table();
}

Tokens CoreBPE::encode_ordinary(std::string_view text) const {
  Tokens out;
  // Room for the densest common text (about two bytes a token); pages past the ids written
  // are never touched.
  out.reserve(text.size() / 2 + 16);
  impl_->encodeOrdinary(text, out);
  return out;
}

Tokens CoreBPE::encode(std::string_view text,
                       const std::unordered_set<std::string>& allowed_special) const {
  Tokens out;
  // Room for the densest common text (about two bytes a token); pages past the ids written
  // are never touched.
  out.reserve(text.size() / 2 + 16);
  const std::size_t rest = impl_->encodeUpToLastStretch(text, allowed_special, out);
  impl_->encodeOrdinary(text.substr(rest), out);
  return out;
}

std::pair<Tokens, std::vector<Tokens>> CoreBPE::encode_with_unstable(
    std::string_view text, const std::unordered_set<std::string>& allowed_special) const {
  const Impl& d = *impl_;
  Tokens stable;
  const std::size_t restStart = d.encodeUpToLastStretch(text, allowed_special, stable);
  const std::string_view rest = text.substr(restStart);
  const std::vector<Piece> pieces = d.splitter->split(rest);
  const MergeContext ctx = d.mergeContext();
  const std::size_t first = d.firstUnstablePiece(rest, pieces);
  for (std::size_t i = 0; i < first; ++i) {
    d.encodePiece(ctx, rest.data() + pieces[i].begin, pieces[i].end - pieces[i].begin, stable);
  }
  std::vector<Tokens> completions;
  if (first < pieces.size()) {
    // The unstable pieces encoded as they stand.
    Tokens asIs;
    for (std::size_t i = first; i < pieces.size(); ++i) {
      d.encodePiece(ctx, rest.data() + pieces[i].begin, pieces[i].end - pieces[i].begin, asIs);
    }
    completions.push_back(std::move(asIs));
    // Some unstable pieces as they stand, then one token that starts with all the rest.
    const std::vector<Rank>& sorted = d.sorted();
    Tokens head;
    for (std::size_t k = first; k < pieces.size(); ++k) {
      const std::string_view tail = rest.substr(pieces[k].begin);
      auto it = std::lower_bound(sorted.begin(), sorted.end(), tail,
                                 [&d](Rank r, std::string_view t) { return d.bytesOf(r) < t; });
      for (; it != sorted.end() && d.bytesOf(*it).starts_with(tail); ++it) {
        Tokens c = head;
        c.push_back(*it);
        completions.push_back(std::move(c));
      }
      d.encodePiece(ctx, rest.data() + pieces[k].begin, pieces[k].end - pieces[k].begin, head);
    }
  }
  std::sort(completions.begin(), completions.end());
  completions.erase(std::unique(completions.begin(), completions.end()), completions.end());
  return {std::move(stable), std::move(completions)};
}

Rank CoreBPE::encode_single_token(std::string_view bytes) const {
  const Rank r = impl_->ranks.find(bytes);
  if (r != kNone) return r;
  if (auto it = impl_->specialByText.find(std::string(bytes)); it != impl_->specialByText.end()) {
    return it->second;
  }
  throw KeyError("no token has the bytes " + bytesRepr(bytes));
}

Tokens CoreBPE::encode_single_piece(std::string_view bytes) const {
  Tokens out;
  if (bytes.empty()) return out;
  impl_->encodePiece(impl_->mergeContext(), bytes.data(), bytes.size(), out);
  return out;
}

Tokens CoreBPE::_encode_bytes(std::string_view bytes) const {
  // Well-formed stretches are encoded as text; each run of ill-formed bytes is merged as a
  // piece of its own, so the ids always decode back to exactly these bytes.
  Tokens out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t valid = utf8::validPrefix(bytes.substr(pos));
    impl_->encodeOrdinary(bytes.substr(pos, valid), out);
    pos += valid;
    if (pos == bytes.size()) break;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    std::size_t bad = pos;
    while (bad < bytes.size() && utf8::decode(begin + bad, end).cp == utf8::kInvalid) ++bad;
    bytePairMerge(impl_->mergeContext(), bytes.substr(pos, bad - pos), out);
    pos = bad;
  }
  return out;
}

std::string CoreBPE::decode_bytes(std::span<const Rank> tokens) const {
  std::string out;
  std::size_t size = 0;
  for (const Rank t : tokens) size += impl_->bytesOf(t).size();
  out.reserve(size);
  for (const Rank t : tokens) {
    if (impl_->isMergeable(t)) {
      out += impl_->bytesOf(t);
    } else {
      out += decode_single_token_bytes(t);
    }
  }
  return out;
}

std::string CoreBPE::decode_single_token_bytes(Rank token) const {
  if (impl_->isMergeable(token)) return std::string(impl_->bytesOf(token));
  if (auto it = impl_->specialById.find(token); it != impl_->specialById.end()) return it->second;
  throw KeyError("Invalid token for decoding: " + std::to_string(token));
}

std::vector<std::string> CoreBPE::token_byte_values() const {
  std::vector<std::string> out;
  out.reserve(impl_->rankCount());
  for (std::size_t i = 0; i < impl_->rankCount(); ++i)
    out.emplace_back(impl_->bytesOf(impl_->rankAt(i)));
  return out;
}

}  // namespace ostrelle::tokenizer
