/*
 * Packs tokens end to end in one byte string, with an offset, length and rank for each, and
 * converts between this form and a RankTable.
 */
#include "tokenizer/rank_list.h"

#include <limits>

#include "tokenizer/errors.h"

namespace ostrelle::tokenizer {

RankList::RankList(const RankTable& table) {
  std::size_t total = 0;
  for (const auto& [token, rank] : table) total += token.size();
  bytes.reserve(total);
  entries.reserve(table.size());
  for (const auto& [token, rank] : table) add(token, rank);
}

void RankList::add(std::string_view token, Rank rank) {
  // Offsets are 32-bit. The check comes before either container changes, so a refused token leaves
  // the list as it was.
  if (bytes.size() + token.size() > std::numeric_limits<std::uint32_t>::max())
    throw ValueError("rank table too large");
  entries.push_back(
      {static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(token.size()), rank});
  bytes += token;
}

RankTable RankList::table() const {
  RankTable out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.insert_or_assign(std::string(bytesOf(e)), e.rank);
  return out;
}

}  // namespace ostrelle::tokenizer
