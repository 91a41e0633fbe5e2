#include "tokenizer/whole_chars.h"

#include <algorithm>
#include <tuple>

namespace ostrelle::tokenizer {
namespace {

constexpr Rank kNone = ByteRankMap::kNone;
// Characters with more dangers than this are merged from bytes: checking them would cost more
// than it saves.
constexpr std::size_t kMaxDangers = 64;

bool isLead3(unsigned char b) {
  return b >= 0xE0 && b <= 0xEF;
}
bool isCont(unsigned char b) {
  return (b & 0xC0) == 0x80;
}
std::uint32_t index3(const unsigned char* u) {
  return (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
}

// The ways a token can reach into a character from outside, and where it then starts
// relative to the character's first byte.
enum Kind : std::uint32_t {
  kEndsWithB1,      // ... b1
  kEndsWithB1B2,    // ... b1 b2
  kEndsWithChar,    // ... b1 b2 b3
  kStartsWithB3,    // b3 ...
  kStartsWithB2B3,  // b2 b3 ...
  kStartsWithChar,  // b1 b2 b3 ...
};

struct Entry {
  std::uint32_t key;  // kind << 16 | the character's bytes the kind names
  Rank rank;
  std::string_view bytes;
};

std::uint32_t entryKey(Kind kind, std::uint32_t code) {
  return static_cast<std::uint32_t>(kind) << 16 | code;
}

}  // namespace

WholeCharTable::WholeCharTable(const TokenSource& tokens, const ByteRankMap& ranks)
    : index_(65536, 0) {
  std::vector<Entry> entries;
  std::vector<std::pair<std::uint32_t, Rank>> candidates;  // (index3, rank) of 3-byte tokens
  // Bytes that some token of three bytes or more starts (bit 0) or ends (bit 1) with. Tokens
  // the visitor may leave out have ASCII at both ends: only ASCII bytes could be missed.
  std::uint8_t longer[256] = {};
  tokens([&](std::string_view bytes, Rank rank) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t len = bytes.size();
    if (len >= 3) {
      longer[u[0]] |= 1;
      longer[u[len - 1]] |= 2;
    }
    if (len == 3 && isLead3(u[0]) && isCont(u[1]) && isCont(u[2])) {
      candidates.emplace_back(index3(u), rank);
    }
    if (len < 2) return;
    const unsigned char* e = u + len;
    if (isLead3(e[-1])) entries.push_back({entryKey(kEndsWithB1, e[-1] & 0x0Fu), rank, bytes});
    if (isCont(u[0])) entries.push_back({entryKey(kStartsWithB3, u[0] & 0x3Fu), rank, bytes});
    if (len < 3) return;
    if (isLead3(e[-2]) && isCont(e[-1])) {
      entries.push_back(
          {entryKey(kEndsWithB1B2, (e[-2] & 0x0Fu) << 6 | (e[-1] & 0x3Fu)), rank, bytes});
    }
    if (isCont(u[0]) && isCont(u[1])) {
      entries.push_back(
          {entryKey(kStartsWithB2B3, (u[0] & 0x3Fu) << 6 | (u[1] & 0x3Fu)), rank, bytes});
    }
    if (len < 4) return;
    if (isLead3(e[-3]) && isCont(e[-2]) && isCont(e[-1])) {
      entries.push_back({entryKey(kEndsWithChar, index3(e - 3)), rank, bytes});
    }
    if (isLead3(u[0]) && isCont(u[1]) && isCont(u[2])) {
      entries.push_back({entryKey(kStartsWithChar, index3(u)), rank, bytes});
    }
  });
  for (unsigned b = 0x80; b < 256; ++b) {
    byteEnds_[b] = static_cast<std::uint8_t>(((longer[b] & 1) != 0 ? 0 : kNoLongerStart) |
                                             ((longer[b] & 2) != 0 ? 0 : kNoLongerEnd));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.key, a.rank) < std::tie(b.key, b.rank);
  });

  std::vector<Danger> found;
  for (const auto& [code, rank] : candidates) {
    const char bytes[3] = {static_cast<char>(0xE0 | code >> 12),
                           static_cast<char>(0x80 | (code >> 6 & 0x3F)),
                           static_cast<char>(0x80 | (code & 0x3F))};
    const Rank r12 = ranks.find(bytes, 2);
    const Rank r23 = ranks.find(bytes + 1, 2);
    const Rank first = std::min(r12, r23);  // the inner join made first
    if (first == kNone) continue;           // three bytes that no two-byte token joins
    const Rank pathMax = std::max(first, rank);
    const bool leftFirst = r12 < r23;
    // Per kind: the highest rank that could come before the inner join pending while the
    // part it touches exists (kNone: the part never exists), and where the token starts.
    struct Limit {
      Kind kind;
      std::uint32_t code;
      Rank limit;
    };
    const Limit limits[] = {
        {kEndsWithB1, code >> 12, leftFirst ? r12 : std::max(r23, rank)},
        {kEndsWithB1B2, code >> 6, leftFirst ? rank : kNone},
        {kEndsWithChar, code, pathMax},
        {kStartsWithB3, code & 0x3F, leftFirst ? std::max(r12, rank) : r23},
        {kStartsWithB2B3, code & 0xFFF, leftFirst ? kNone : rank},
        {kStartsWithChar, code, pathMax},
    };
    found.clear();
    const std::size_t bytesBefore = bytes_.size();
    bool tooMany = false;
    for (const Limit& l : limits) {
      if (l.limit == kNone) continue;
      const std::uint32_t key = entryKey(l.kind, l.code);
      auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                 [](const Entry& e, std::uint32_t k) { return e.key < k; });
      for (; it != entries.end() && it->key == key && it->rank <= l.limit; ++it) {
        const auto len = static_cast<std::ptrdiff_t>(it->bytes.size());
        std::ptrdiff_t delta = 0;
        switch (l.kind) {
          case kEndsWithB1:
            delta = 1 - len;
            break;
          case kEndsWithB1B2:
            delta = 2 - len;
            break;
          case kEndsWithChar:
            delta = 3 - len;
            break;
          case kStartsWithB3:
            delta = 2;
            break;
          case kStartsWithB2B3:
            delta = 1;
            break;
          case kStartsWithChar:
            delta = 0;
            break;
        }
        if (found.size() == kMaxDangers || len > 0x7FFF) {
          tooMany = true;
          break;
        }
        const std::uint64_t mask =
            len >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * len)) - 1;
        found.push_back({head(it->bytes.data(), it->bytes.size()), mask,
                         static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint16_t>(len),
                         static_cast<std::int16_t>(delta)});
        bytes_ += it->bytes;
      }
      if (tooMany) break;
    }
    if (tooMany) {
      bytes_.resize(bytesBefore);
      continue;
    }
    // Whether some token longer than the character starts or ends with it (those of four
    // bytes and more that do are listed under kStartsWithChar and kEndsWithChar).
    // (A copy: a structured binding cannot be captured by clang 14.)
    auto listed = [&, character = code](Kind kind) {
      const std::uint32_t key = entryKey(kind, character);
      auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                 [](const Entry& e, std::uint32_t k) { return e.key < k; });
      return it != entries.end() && it->key == key;
    };
    const std::uint8_t ends =
        (listed(kStartsWithChar) ? 0 : kNoLongerStart) | (listed(kEndsWithChar) ? 0 : kNoLongerEnd);
    chars_.push_back({rank, static_cast<std::uint32_t>(dangers_.size()),
                      static_cast<std::uint16_t>(found.size()), ends});
    dangers_.insert(dangers_.end(), found.begin(), found.end());
    index_[code] = static_cast<std::uint32_t>(chars_.size());
  }
}

}  // namespace ostrelle::tokenizer
