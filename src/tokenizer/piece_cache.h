#pragma once
// PieceCache: a small per-thread, direct-mapped cache of piece bytes -> ids, for pieces that
// take several tokens (one-token pieces are found in the rank table directly). Text repeats
// its words; a hit skips the whole merge. Entries carry the id of the core that made them, and
// the key bytes are compared in full, so a hit is always exact. Internal header.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tokenizer/types.h"

namespace ostrelle::tokenizer {

class PieceCache {
 public:
  static constexpr std::size_t kMaxBytes = 40;
  static constexpr std::size_t kMaxIds = 10;
  static constexpr std::size_t kEntries = 2048;

  // Appends the cached ids of the piece and returns true, or returns false on a miss.
  bool lookup(std::uint32_t owner, const char* p, std::size_t len, Tokens& out) const {
    if (len > kMaxBytes) return false;
    const Entry& e = entries_[index(p, len)];
    if (e.owner != owner || e.len != len || std::memcmp(e.bytes, p, len) != 0) return false;
    out.insert(out.end(), e.ids, e.ids + e.count);
    return true;
  }

  // Remembers the ids of a piece, if it is small enough.
  void store(std::uint32_t owner, const char* p, std::size_t len, const Rank* ids,
             std::size_t count) {
    if (len > kMaxBytes || count > kMaxIds) return;
    Entry& e = entries_[index(p, len)];
    e.owner = owner;
    e.len = static_cast<std::uint8_t>(len);
    e.count = static_cast<std::uint8_t>(count);
    std::memcpy(e.bytes, p, len);
    std::memcpy(e.ids, ids, count * sizeof(Rank));
  }

  // The cache of the calling thread (defined with the join memo, which shares its block).
  static PieceCache& local();

 private:
  struct Entry {
    std::uint32_t owner = 0;  // 0: empty
    std::uint8_t len = 0;
    std::uint8_t count = 0;
    char bytes[kMaxBytes];
    Rank ids[kMaxIds];
  };

  static std::size_t index(const char* p, std::size_t len) {
    std::uint64_t h = len * 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xD6E8FEB86659FD93ull;
    }
    for (; i < len; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001B3ull;
    return (h ^ (h >> 29)) % kEntries;
  }

  Entry entries_[kEntries];
};

}  // namespace ostrelle::tokenizer
