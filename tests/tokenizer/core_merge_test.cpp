// Merging against the plain definition: start from single bytes and repeatedly join the
// adjacent pair of lowest rank (the leftmost of equal ones) until no pair joins into a token.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core_test_data.h"
#include "throws.h"
#include "tokenizer/bpe_merge.h"
#include "tokenizer/byte_rank_map.h"
#include "tokenizer/core_bpe.h"
#include "tokenizer/errors.h"
#include "tokenizer/split_pattern.h"

namespace ostrelle::test {
namespace {

using tokenizer::ByteRankMap;
using tokenizer::CoreBPE;
using tokenizer::Rank;
using tokenizer::RankTable;
using tokenizer::Tokens;

// The plain definition, written for clarity, not speed.
Tokens referenceMerge(const RankTable& ranks, std::string_view piece) {
  std::vector<std::string> parts;
  for (const char c : piece) parts.emplace_back(1, c);
  for (;;) {
    std::size_t best = parts.size();
    Rank bestRank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = ranks.find(parts[i] + parts[i + 1]);
      if (it != ranks.end() && (best == parts.size() || it->second < bestRank)) {
        best = i;
        bestRank = it->second;
      }
    }
    if (best == parts.size()) break;
    parts[best] += parts[best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  Tokens out;
  for (const std::string& part : parts) out.push_back(ranks.at(part));
  return out;
}

// Every distinct piece of the corpus, cut by the pattern.
std::set<std::string> corpusPieces(std::string_view pattern) {
  std::set<std::string> pieces;
  const auto splitter = tokenizer::makeSplitter(pattern);
  for (const char* file : {"en.txt", "ja.txt", "code.txt"}) {
    const std::string& text = corpusText(file);
    for (const auto& p : splitter->split(text))
      pieces.emplace(text.substr(p.begin, p.end - p.begin));
  }
  return pieces;
}

struct TableCase {
  const char* table;
  std::string_view pattern;
};
void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.table;
}

class MergeAgainstReference : public ::testing::TestWithParam<TableCase> {
 protected:
  const RankTable& table = rankTable(GetParam().table);
  ByteRankMap map{table};
  CoreBPE core{table, {}, GetParam().pattern};
};

TEST_P(MergeAgainstReference, EveryCorpusPieceMergesAsDefined) {
  int mismatches = 0;
  for (const std::string& piece : corpusPieces(GetParam().pattern)) {
    const Tokens expected = referenceMerge(table, piece);
    if (core.encode_single_piece(piece) != expected && ++mismatches < 5) {
      ADD_FAILURE() << "piece [" << piece << "]";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_P(MergeAgainstReference, RandomPiecesMergeAsDefinedByBothStrategies) {
  // Pieces over a small alphabet of bytes that join often (spaces, letters, parts of
  // multi-byte characters), from one byte to well past the short-piece limit.
  const std::string alphabet = "  aaabeinst\n\xe3\x81\x82\x83\xe4\xb8\x80\xf0\x9f";
  std::mt19937 rng(77);
  std::uniform_int_distribution<std::size_t> pickByte(0, alphabet.size() - 1);
  tokenizer::JoinMemo& memo = tokenizer::JoinMemo::local();
  const tokenizer::MergeContext plain{map};
  // A memo id of its own: entries of another table must never be taken for this one's.
  static std::uint32_t nextOwner = 1000;
  const tokenizer::MergeContext memoized{map, ++nextOwner, &memo};
  for (int i = 0; i < 3000; ++i) {
    const std::size_t len = 1 + (i % 300);
    std::string piece;
    for (std::size_t k = 0; k < len; ++k) piece += alphabet[pickByte(rng)];
    const Tokens expected = referenceMerge(table, piece);
    Tokens longWay;
    tokenizer::bytePairMergeLong(i % 2 ? plain : memoized, piece, longWay);
    ASSERT_EQ(longWay, expected) << "piece of " << len << " bytes, case " << i;
    if (len <= tokenizer::kShortPieceLimit) {
      Tokens shortWay;
      tokenizer::bytePairMergeShort(i % 2 ? memoized : plain, piece, shortWay);
      ASSERT_EQ(shortWay, expected) << "piece of " << len << " bytes, case " << i;
      Tokens portable;
      tokenizer::bytePairMergeShortPortable(i % 2 ? plain : memoized, piece, portable);
      ASSERT_EQ(portable, expected) << "piece of " << len << " bytes, case " << i;
    }
  }
}

TEST_P(MergeAgainstReference, PiecesStartingFromWholeCharactersMergeAsDefined) {
  // Runs of Chinese, Japanese and Korean characters (those a merge may take whole, and
  // characters next to which it may not), with spaces, letters and punctuation between them,
  // of every length up to well past the short-piece limit; some with a stray byte cut out.
  const tokenizer::WholeChars chars(
      [this](const tokenizer::TokenVisitor& visit) {
        for (const auto& [bytes, rank] : table) visit(bytes, rank);
      },
      map);
  const std::vector<std::string> units = {
      "の", "は", "て", "し", "る", "い", "日", "本", "語", "で", "す", "。", "、", "」",
      "「", "カ", "ー", "ド", "中", "国", "人", "한", "국", "어", "あ", "ん", "ぱ", "ゃ",
      "閲", "覧", " ",  "a",  "e",  "\n", "1",  "(",  "—",  "　", "ー", "々", "〜", "𠀋"};
  std::mt19937 rng(2024);
  std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
  static std::uint32_t nextOwner = 5000;
  tokenizer::JoinMemo& memo = tokenizer::JoinMemo::local();
  for (int i = 0; i < 3000; ++i) {
    const std::size_t count = 1 + static_cast<std::size_t>(i % 100);
    std::string piece;
    for (std::size_t k = 0; k < count; ++k) piece += units[pick(rng)];
    if (i % 7 == 0 && piece.size() > 2) piece.erase(piece.size() / 2, 1);  // ill-formed
    if (piece.size() > tokenizer::kShortPieceLimit) piece.resize(tokenizer::kShortPieceLimit);
    const Tokens expected = referenceMerge(table, piece);
    const tokenizer::MergeContext ctx{map, i % 2 ? ++nextOwner : 0, i % 2 ? &memo : nullptr,
                                      &chars};
    Tokens whole, portable;
    tokenizer::bytePairMergeShort(ctx, piece, whole);
    ASSERT_EQ(whole, expected) << "piece [" << piece << "], case " << i;
    tokenizer::bytePairMergeShortPortable(ctx, piece, portable);
    ASSERT_EQ(portable, expected) << "piece [" << piece << "], case " << i;
  }
  EXPECT_GT(chars.table().size(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Tables, MergeAgainstReference,
                         ::testing::Values(TableCase{"cl100k_base", tokenizer::kCl100kPattern},
                                           TableCase{"r50k_base", tokenizer::kGpt2Pattern}),
                         [](const auto& info) {
                           return std::string(info.param.table) == "cl100k_base" ? "cl100k"
                                                                                 : "r50k";
                         });

// Lookups turn keys away by their length and first byte before hashing: every key must still
// be found, and a key one byte longer or shorter only when it is in the table itself.
TEST(ByteRankMap, FindsKeysOfEveryLengthWhateverTheirFirstByte) {
  std::mt19937 rng(5);
  const std::string firsts = "a \xe3\xe4\xff";
  const std::string rest = "ab\x81\x82";
  RankTable table;
  for (Rank r = 0; table.size() < 400; ++r) {
    std::string key(1, firsts[rng() % firsts.size()]);
    const std::size_t len = 1 + rng() % (key[0] == 'a' ? 30 : 9);  // 'a' keys run longest
    while (key.size() < len) key += rest[rng() % rest.size()];
    table.emplace(key, r);
  }
  const ByteRankMap map(table);
  for (const auto& [key, rank] : table) {
    EXPECT_EQ(map.find(key), rank) << key.size();
    for (const std::string& other : {key + "a", key + "\x81", key.substr(0, key.size() - 1)}) {
      const auto it = table.find(other);
      EXPECT_EQ(map.find(other), it == table.end() ? ByteRankMap::kNone : it->second);
    }
  }
}

// A small table where the order of joining decides the result.
RankTable tinyTable() {
  return {{"a", 0},  {"b", 1},    {"c", 2},  {"d", 3},  {"x", 4},   {"aa", 5},
          {"bc", 6}, {"abcd", 7}, {"ab", 8}, {"cd", 9}, {"xx", 10}, {"xxxx", 11}};
}

TEST(Merge, FollowsTheDefinitionOnASmallTable) {
  const RankTable table = tinyTable();
  const ByteRankMap map(table);
  const struct {
    std::string piece;
    Tokens ids;
  } cases[] = {
      {"aaa", {5, 0}},  // equal ranks: the leftmost pair joins first
      {"aaaa", {5, 5}},
      {"abcd", {0, 6, 3}},  // "bc" joins first; "abc" and "bcd" are no tokens: stuck
      {"xxxx", {11}},       // "xx" twice, then "xxxx"
      {"xxxxx", {11, 4}},
      {"dcba", {3, 2, 1, 0}},  // nothing joins
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the second round meets the memo
      Tokens shortWay, longWay;
      const tokenizer::MergeContext ctx{map, 99, &tokenizer::JoinMemo::local()};
      tokenizer::bytePairMergeShort(ctx, c.piece, shortWay);
      tokenizer::bytePairMergeLong(ctx, c.piece, longWay);
      Tokens portable;
      tokenizer::bytePairMergeShortPortable(ctx, c.piece, portable);
      EXPECT_EQ(portable, c.ids) << c.piece;
      EXPECT_EQ(shortWay, c.ids) << c.piece;
      EXPECT_EQ(longWay, c.ids) << c.piece;
      EXPECT_EQ(referenceMerge(table, c.piece), c.ids) << c.piece;
    }
  }
}

TEST(Merge, CharactersTakenWholeJoinOnlyWhereALongerTokenCan) {
  // "の" starts a longer token and ends one, "は" only ends one, "日" only starts one; no token
  // of three bytes or more starts with \xae or ends with \xe3, yet "\xae\xe3" is one. A merge
  // skips the joins no token can make and must still make every other.
  const RankTable table{{"\xe3", 0},     {"\x81", 1},  {"\xae", 2},    {"\xaf", 3},
                        {"\xe6", 4},     {"\x97", 5},  {"\xa5", 6},    {"\xe3\x81", 7},
                        {"\xe6\x97", 8}, {"の", 9},    {"は", 10},     {"日", 11},
                        {"のは", 12},    {"日の", 13}, {"のはの", 14}, {"\xae\xe3", 15}};
  const ByteRankMap map(table);
  const tokenizer::WholeChars chars(
      [&table](const tokenizer::TokenVisitor& visit) {
        for (const auto& [bytes, rank] : table) visit(bytes, rank);
      },
      map);
  const struct {
    std::string piece;
    Tokens ids;
  } cases[] = {
      {"はの", {10, 9}},        {"のは", {12}},          {"日のは", {11, 12}},
      {"はのは", {10, 12}},     {"の日の", {9, 13}},     {"日日", {11, 11}},
      {"のはの", {14}},         {"はのはの", {10, 14}},  {"日の\xe3", {13, 0}},
      {"\xaeの日", {2, 9, 11}}, {"の\xae\xe3", {9, 15}},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {  // the second round meets the memo
      const tokenizer::MergeContext ctx{map, 98, &tokenizer::JoinMemo::local(), &chars};
      Tokens shortWay, portable;
      tokenizer::bytePairMergeShort(ctx, c.piece, shortWay);
      tokenizer::bytePairMergeShortPortable(ctx, c.piece, portable);
      EXPECT_EQ(shortWay, c.ids) << c.piece;
      EXPECT_EQ(portable, c.ids) << c.piece;
      EXPECT_EQ(referenceMerge(table, c.piece), c.ids) << c.piece;
    }
  }
  EXPECT_EQ(chars.table().size(), 3u);
}

TEST(Merge, APieceEqualToATokenItCannotReachIsNotThatToken) {
  // "abcd" is a token, but the joins stop at a, bc, d. The core must not take the shortcut of
  // looking the whole piece up, neither the first time nor once it has remembered the piece.
  const CoreBPE core(tinyTable(), {}, R"(\S+)");
  EXPECT_EQ(core.encode_single_piece("abcd"), (Tokens{0, 6, 3}));
  EXPECT_EQ(core.encode_single_piece("abcd"), (Tokens{0, 6, 3}));
  EXPECT_EQ(core.encode_ordinary("abcd abcd"), (Tokens{0, 6, 3, 0, 6, 3}));
  EXPECT_EQ(core.encode_single_token("abcd"), 7u);
  EXPECT_EQ(core.encode_single_piece("xxxx"), (Tokens{11}));
  EXPECT_EQ(core.encode_single_piece("xxxx"), (Tokens{11}));
}

TEST(Merge, APartThatIsNoTokenIsAKeyError) {
  const RankTable table{{"y", 0}, {"xy", 1}};
  const CoreBPE core(table, {}, R"(\S+)");
  EXPECT_EQ(core.encode_single_piece("xy"), Tokens{1});  // "x" alone is no token, but joins
  for (const std::string& piece : {std::string("x"), std::string("yx"), std::string(300, 'x')}) {
    EXPECT_TRUE(throwsContaining<tokenizer::KeyError>([&] { core.encode_single_piece(piece); },
                                                      "78"))  // 'x'
        << piece;
  }
}

TEST(Merge, VeryLongPiecesEncodeAndDecodeBack) {
  // One piece of a million letters and a line of a million spaces: the heap merge handles
  // them (a quadratic loop would not finish); speed is measured in bench/.
  const CoreBPE core(rankTable("cl100k_base"), {}, tokenizer::kCl100kPattern);
  for (const std::string& text : {std::string(1'000'000, 'a'), std::string(1'000'000, ' ') + "x",
                                  std::string(300'000, 'a') + std::string(300'000, 'b')}) {
    const Tokens ids = core.encode_ordinary(text);
    EXPECT_EQ(core.decode_bytes(ids), text);
    EXPECT_LT(ids.size(), text.size() / 2);
  }
  // Long pieces merge as the definition says (checked on a size the reference can afford).
  const std::string piece = std::string(3000, 'a') + std::string(3000, ' ');
  EXPECT_EQ(core.encode_single_piece(piece), referenceMerge(rankTable("cl100k_base"), piece));
}

}  // namespace
}  // namespace ostrelle::test
