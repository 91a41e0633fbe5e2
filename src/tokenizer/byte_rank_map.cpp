/*
 * Builds the lookup tables of a ByteRankMap from a rank list in one pass. The tables are sized
 * first, because they do not grow afterwards and the shift and masks depend on their sizes. Each
 * entry then goes to the direct table for its length or, by its hash, into the filter and the
 * slots. Placing a key must use the same hash, start slot and step as the lookups in the header,
 * or stored keys would not be found.
 */
#include "tokenizer/byte_rank_map.h"

#include <algorithm>
#include <bit>

#include "tokenizer/errors.h"

namespace ostrelle::tokenizer {

ByteRankMap::ByteRankMap(const RankList& list) : pairs_(65536, kNone) {
  std::fill_n(bytes_, 256, kNone);

  // Size everything for the whole count, an upper bound of the keys longer than two bytes.
  // Load factor at most 1/2: lookups that miss (most merge candidates) stay short.
  const std::size_t count = list.entries.size();
  // 100 entries give 256 slots; a power of two lets mask_ wrap an index.
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(16, count * 2));
  slots_.assign(capacity, Slot{});
  // About 16 filter bits per key.
  const std::size_t words = std::bit_ceil(std::max<std::size_t>(1, count / 4));
  filter_.assign(words, 0);
  filterMask_ = words - 1;
  tails_.assign(capacity, 0);
  arena_.reserve(list.bytes.size());
  mask_ = capacity - 1;
  // The top bits of a hash choose the start slot: 256 slots give a shift of 56, so indexes 0 to
  // 255.
  shift_ = 64 - std::countr_zero(capacity);

  for (const RankList::Entry& entry : list.entries) {
    const std::size_t len = entry.length;
    const char* bytes = list.bytes.data() + entry.offset;
    const Rank rank = entry.rank;
    // kNone marks an absent key in the direct tables, so it cannot also be a stored rank.
    if (rank == kNone) throw ValueError("rank " + std::to_string(rank) + " is out of range");
    if (len > kMaxKeyLength) {
      throw ValueError("a token of " + std::to_string(len) +
                       " bytes is longer than the supported " + std::to_string(kMaxKeyLength));
    }
    maxRank_ = std::max(maxRank_, rank);
    totalBytes_ += len;
    if (len == 1) {
      Rank& r = bytes_[static_cast<unsigned char>(bytes[0])];
      hadRepeats_ |= r != kNone;
      r = rank;
      continue;
    }
    if (len == 2) {
      Rank& r = pairs_[pairIndex(bytes)];
      hadRepeats_ |= r != kNone;
      r = rank;
      continue;
    }
    // Length 0 marks an empty slot, so an empty key could not be told from one.
    if (len == 0) continue;
    maxLen_ = std::max(maxLen_, len);
    const std::uint64_t head = loadHead(bytes, len);
    const std::uint64_t h = hash(head, bytes, len);
    filter_[filterWord(h)] |= filterBits(h);
    std::size_t i = h >> shift_;
    bool repeat = false;
    // Comes to an end because at least half of the slots stay empty.
    for (; slots_[i].len != 0; i = (i + 1) & mask_) {
      if (slots_[i].head == head && slots_[i].len == len &&
          (len <= 8 || std::memcmp(arena_.data() + tails_[i], bytes + 8, len - 8) == 0)) {
        repeat = true;
        break;
      }
    }
    if (repeat) {
      hadRepeats_ = true;
      slots_[i].rank = rank;
      continue;
    }
    slots_[i] = Slot{head, rank, static_cast<std::uint16_t>(len)};
    if (len > 8) {
      // Tested before the offset is narrowed to 32 bits.
      if (arena_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw ValueError("rank table too large");
      }
      tails_[i] = static_cast<std::uint32_t>(arena_.size());
      arena_.append(bytes + 8, len - 8);
    }
  }
}

}  // namespace ostrelle::tokenizer
