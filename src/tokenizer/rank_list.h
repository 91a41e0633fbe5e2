#pragma once
// RankList: the mergeable tokens of an encoding as a rank file lists them, in order, with the
// bytes of all tokens in one string. The form an encoding is built from: reading a rank file
// into it costs no allocation per token, and the core builds its lookup tables from it in one
// sequential pass. A token listed more than once keeps the rank of its last entry, as a
// RankTable built from the entries in order would.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/huge_page_allocator.h"
#include "tokenizer/types.h"

namespace ostrelle::tokenizer {

struct RankList {
  struct Entry {
    std::uint32_t offset;  // in `bytes`
    std::uint32_t length;
    Rank rank;
  };

  LargeBytes bytes;
  LargeVector<Entry> entries;

  RankList() = default;
  // The table's tokens in the table's order. Implicit: a RankTable serves where a list does.
  RankList(const RankTable& table);

  // Appends an entry; ValueError when the bytes of all entries would pass 4 GiB.
  void add(std::string_view token, Rank rank);
  std::string_view bytesOf(const Entry& e) const { return {bytes.data() + e.offset, e.length}; }
  bool empty() const { return entries.empty(); }

  // The tokens as a table; a token listed more than once has its last rank.
  RankTable table() const;
};

}  // namespace ostrelle::tokenizer
