#pragma once
// ByteRankMap: the rank of a byte string, looked up without allocating. An open-addressing
// table whose slots hold the first eight bytes of the key packed in a word, so a short key is
// compared with one word comparison; one- and two-byte keys go to direct tables.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/huge_page_allocator.h"
#include "tokenizer/rank_list.h"
#include "tokenizer/types.h"

namespace ostrelle::tokenizer {

class ByteRankMap {
 public:
  static constexpr Rank kNone = std::numeric_limits<Rank>::max();
  static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMaxKeyLength = 0xFFFF;

  // The empty key, if present, is left out: no piece is empty. Ranks must be below kNone and
  // keys at most kMaxKeyLength bytes long (ValueError otherwise). A key listed again takes
  // the later rank, and hadRepeats() tells.
  explicit ByteRankMap(const RankList& list);

  // The rank of exactly these bytes, or kNone.
  Rank find(const char* p, std::size_t len) const {
    if (len <= 2) {
      if (len == 2) return pairs_[pairIndex(p)];
      return len == 1 ? bytes_[static_cast<unsigned char>(*p)] : kNone;
    }
    const std::size_t slot = findSlot(p, len);
    return slot == kNoSlot ? kNone : slots_[slot].rank;
  }
  Rank find(std::string_view bytes) const { return find(bytes.data(), bytes.size()); }
  Rank byteRank(unsigned char b) const { return bytes_[b]; }

  // The slot of a key longer than two bytes, or kNoSlot; slots are numbered below slotCount().
  std::size_t findSlot(const char* p, std::size_t len) const {
    if (len > maxLen_) return kNoSlot;
    const std::uint64_t head = loadHead(p, len);
    const std::uint64_t h = hash(head, p, len);
    if (!mayHold(h)) return kNoSlot;
    return probe(head, p, len, h >> shift_);
  }

  // A key longer than two bytes, hashed once for the filter and the table.
  struct Key {
    const char* p;
    std::size_t len;
    std::uint64_t head;
    std::uint64_t h;
  };
  Key key(const char* p, std::size_t len) const {
    const std::uint64_t head = loadHead(p, len);
    return {p, len, head, hash(head, p, len)};
  }
  // False when the key is certainly absent; true when it may be present.
  bool mayContain(const Key& k) const { return k.len <= maxLen_ && mayHold(k.h); }
  bool mayContain(const char* p, std::size_t len) const { return mayContain(key(p, len)); }
  // The rank of a key that passed mayContain, or kNone.
  Rank findMayContained(const Key& k) const {
    const std::size_t slot = probe(k.head, k.p, k.len, k.h >> shift_);
    return slot == kNoSlot ? kNone : slots_[slot].rank;
  }

  // Starts loading the slot where the search for a key longer than two bytes begins, so that
  // several lookups can wait for memory at the same time.
  void prefetch(const char* p, std::size_t len) const {
    if (len > maxLen_ || len <= 2) return;
    const std::uint64_t h = hash(loadHead(p, len), p, len);
    __builtin_prefetch(&filter_[filterWord(h)]);
    __builtin_prefetch(&slots_[h >> shift_]);
  }

  Rank slotRank(std::size_t slot) const { return slots_[slot].rank; }
  std::size_t slotCount() const { return slots_.size(); }
  std::size_t maxKeyLength() const { return maxLen_; }
  // The highest rank of the table (0 when empty).
  Rank maxRank() const { return maxRank_; }
  // The summed length of all keys.
  std::size_t totalBytes() const { return totalBytes_; }
  // Whether some key came more than once (maxRank() and totalBytes() then count every entry).
  bool hadRepeats() const { return hadRepeats_; }

  // A byte of state per slot for the owner's use, starting at 0, read and written atomically.
  std::uint8_t slotState(std::size_t slot) const {
    return std::atomic_ref<std::uint8_t>(slots_[slot].state).load(std::memory_order_relaxed);
  }
  void setSlotState(std::size_t slot, std::uint8_t value) const {
    std::atomic_ref<std::uint8_t>(slots_[slot].state).store(value, std::memory_order_relaxed);
  }

 private:
  struct Slot {
    std::uint64_t head = 0;  // the first (up to) eight bytes, little-endian, zero-padded
    Rank rank = kNone;
    std::uint16_t len = 0;  // 0: empty slot
    mutable std::uint8_t state = 0;
    std::uint8_t spare = 0;
  };

  // The filter: two bits per key in one word, so most keys that are absent (the bulk of the
  // lookups while merging) are turned away by a table small enough to stay in the cache.
  std::size_t filterWord(std::uint64_t h) const { return (h >> 20) & filterMask_; }
  static std::uint64_t filterBits(std::uint64_t h) {
    return std::uint64_t{1} << ((h >> 8) & 63) | std::uint64_t{1} << ((h >> 14) & 63);
  }
  bool mayHold(std::uint64_t h) const {
    const std::uint64_t bits = filterBits(h);
    return (filter_[filterWord(h)] & bits) == bits;
  }

  std::size_t probe(std::uint64_t head, const char* p, std::size_t len, std::size_t i) const {
    for (;;) {
      const Slot& s = slots_[i];
      if (s.head == head && s.len == len &&
          (len <= 8 || std::memcmp(arena_.data() + tails_[i], p + 8, len - 8) == 0)) {
        return i;
      }
      if (s.len == 0) return kNoSlot;
      i = (i + 1) & mask_;
    }
  }

  static std::size_t pairIndex(const char* p) {
    return static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]);
  }
  static std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  }
  static std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // The first min(len, 8) bytes as a zero-padded little-endian word, reading only [p, p+len).
  static std::uint64_t loadHead(const char* p, std::size_t len) {
    if (len >= 8) return load64(p);
    if (len >= 4) {
      return load32(p) | static_cast<std::uint64_t>(load32(p + len - 4)) << ((len - 4) * 8);
    }
    if (len == 0) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint64_t>(u[0]) |
           static_cast<std::uint64_t>(u[len / 2]) << (len / 2 * 8) |
           static_cast<std::uint64_t>(u[len - 1]) << ((len - 1) * 8);
  }
  static std::uint64_t hash(std::uint64_t head, const char* p, std::size_t len) {
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xD6E8FEB86659FD93ull;
    std::uint64_t h = (head ^ len) * k1;
    if (len > 8) {
      std::size_t i = 8;
      for (; i + 8 <= len; i += 8) h = (h ^ (h >> 32) ^ load64(p + i)) * k2;
      if (i < len) h = (h ^ (h >> 32) ^ load64(p + len - 8)) * k2;
    }
    return (h ^ (h >> 31)) * k1;
  }

  LargeVector<Slot> slots_;
  LargeVector<std::uint64_t> filter_;
  std::size_t filterMask_ = 0;
  LargeVector<std::uint32_t> tails_;  // per slot: offset in arena_ of the bytes after the head
  std::string arena_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t maxLen_ = 0;
  Rank maxRank_ = 0;
  std::size_t totalBytes_ = 0;
  bool hadRepeats_ = false;
  LargeVector<Rank> pairs_;  // 65536 entries, by the two bytes
  Rank bytes_[256];
};

}  // namespace ostrelle::tokenizer
