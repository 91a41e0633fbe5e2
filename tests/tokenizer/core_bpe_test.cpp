// CoreBPE's operations on the real tables: special tokens, unstable tails, single tokens and
// pieces, raw bytes, decoding, and concurrent use of one core.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core_test_data.h"
#include "throws.h"
#include "tokenizer/core_bpe.h"
#include "tokenizer/errors.h"
#include "tokenizer/split_pattern.h"

namespace ostrelle::test {
namespace {

using tokenizer::CoreBPE;
using tokenizer::Rank;
using tokenizer::Tokens;

const CoreBPE& cl100k() {
  static const CoreBPE core(rankTable("cl100k_base"), cl100kSpecials(), tokenizer::kCl100kPattern);
  return core;
}
const CoreBPE& r50k() {
  static const CoreBPE core(rankTable("r50k_base"), {{"<|endoftext|>", 50256}},
                            tokenizer::kGpt2Pattern);
  return core;
}

Tokens concat(std::initializer_list<Tokens> parts) {
  Tokens out;
  for (const Tokens& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CoreBPE, EncodesKnownTexts) {
  EXPECT_EQ(r50k().encode_ordinary("hello world"), (Tokens{31373, 995}));
  EXPECT_EQ(r50k().encode_single_piece("helloqqqq"), (Tokens{31373, 38227, 38227}));
  EXPECT_EQ(r50k().encode_ordinary("<|endoftext|>"), (Tokens{27, 91, 437, 1659, 5239, 91, 29}));
  EXPECT_EQ(r50k().encode_single_token("hello"), 31373u);
  EXPECT_EQ(r50k().decode_single_token_bytes(995), " world");
  EXPECT_EQ(cl100k().encode_ordinary(""), Tokens{});
  const std::string text = corpusText("ja.txt").substr(0, 4000);
  EXPECT_EQ(cl100k().decode_bytes(cl100k().encode_ordinary(text)), text);
}

TEST(CoreBPE, EncodesAllowedSpecialTextsAsTheirTokens) {
  const CoreBPE& core = cl100k();
  const auto ord = [&](std::string_view t) { return core.encode_ordinary(t); };
  const std::unordered_set<std::string> eot{"<|endoftext|>"};
  const std::unordered_set<std::string> all{"<|endoftext|>", "<|fim_prefix|>", "<|fim_middle|>",
                                            "<|fim_suffix|>", "<|endofprompt|>"};
  const struct {
    std::string text;
    std::unordered_set<std::string> allowed;
    Tokens expected;
  } cases[] = {
      {"<|endoftext|>", eot, {100257}},
      {"a <|endoftext|>b<|fim_prefix|>", eot,
       concat({ord("a "), {100257}, ord("b<|fim_prefix|>")})},
      {"a <|endoftext|>b<|fim_prefix|>", all, concat({ord("a "), {100257}, ord("b"), {100258}})},
      {"<|endoftext|><|endoftext|>x", eot, {100257, 100257, ord("x")[0]}},
      // Nothing allowed, or only texts that are no special token: the ordinary encoding.
      {"hi <|endoftext|>", {}, ord("hi <|endoftext|>")},
      {"hi <|endoftext|>", {"hi", ""}, ord("hi <|endoftext|>")},
      // Cutting at a special text ends the stretch before it, as the end of a text does.
      {"a  <|endoftext|>", eot, concat({ord("a  "), {100257}})},
  };
  for (const auto& c : cases) EXPECT_EQ(core.encode(c.text, c.allowed), c.expected) << c.text;
}

TEST(CoreBPE, PrefersTheLongestSpecialTextStartingAtTheSamePlace) {
  const tokenizer::RankTable ranks{{"a", 0}, {"<", 1}, {">", 2}, {"|", 3}, {"b", 4}};
  const CoreBPE core(ranks, {{"<|a|>", 10}, {"<|a|>b", 11}, {"|a", 12}}, R"(\S)");
  EXPECT_EQ(core.encode("<|a|>b<|a|>", {"<|a|>", "<|a|>b", "|a"}), (Tokens{11, 10}));
  EXPECT_EQ(core.encode("<|a|>b", {"<|a|>", "|a"}), (Tokens{10, 4}));
  EXPECT_EQ(core.encode("<|a|>b", {"|a"}), (Tokens{1, 12, 3, 2, 4}));
  // A first byte that starts no text here, a text inside a text taken, texts back to back.
  EXPECT_EQ(core.encode("<<|a|>|a", {"<|a|>", "|a"}), (Tokens{1, 10, 12}));
  EXPECT_EQ(core.encode("a<|a|>|a|a<", {"<|a|>", "|a"}), (Tokens{0, 10, 12, 12, 1}));
  EXPECT_EQ(core.encode("<|a|><|a|>", {"<|a|>"}), (Tokens{10, 10}));
}

// The properties every unstable encoding must have: the stable ids spell a prefix of the text,
// and stable ids plus any completion spell something that starts with the whole text.
// Returns the stable ids.
Tokens expectUnstableContract(const CoreBPE& core, const std::string& text,
                              const std::unordered_set<std::string>& allowed = {}) {
  const auto [stable, completions] = core.encode_with_unstable(text, allowed);
  const std::string prefix = core.decode_bytes(stable);
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  if (prefix.size() < text.size()) {
    EXPECT_FALSE(completions.empty()) << text;
  }
  for (const Tokens& c : completions) {
    const std::string whole = prefix + core.decode_bytes(c);
    if (whole.compare(0, text.size(), text) != 0) {
      ADD_FAILURE() << "completion does not complete [" << text << "]";
      break;
    }
  }
  return stable;
}

TEST(CoreBPE, UnstableTailsHoldTheirPromises) {
  const CoreBPE& core = cl100k();
  const std::string en = corpusText("en.txt");
  std::mt19937 rng(5);
  for (int i = 0; i < 150; ++i) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, en.size() - 200)(rng);
    // Stay on character boundaries: the text must be whole UTF-8.
    std::size_t begin = at;
    while ((en[begin] & 0xC0) == 0x80) ++begin;
    std::size_t end = begin + 1 + static_cast<std::size_t>(i % 60);
    while (end < en.size() && (en[end] & 0xC0) == 0x80) ++end;
    const std::string text = en.substr(begin, end - begin);
    const Tokens stable = expectUnstableContract(core, text);
    // Whatever follows, the full encoding starts with the stable ids.
    const Tokens full = core.encode_ordinary(en.substr(begin, end - begin + 40));
    ASSERT_TRUE(full.size() >= stable.size() &&
                std::equal(stable.begin(), stable.end(), full.begin()))
        << text;
  }
  for (const std::string text : {"", "hello", "hello world", "a\n\n ", "x  ", "12", "don'",
                                 "\u3042\u3044", "a<|endoftext|>", "a<|endoftext|> b"}) {
    expectUnstableContract(core, text, {"<|endoftext|>"});
  }
}

TEST(CoreBPE, UnstableTailsNameTheirCompletions) {
  const CoreBPE& core = cl100k();
  {
    const auto [stable, completions] = core.encode_with_unstable("hello world", {});
    EXPECT_EQ(stable, core.encode_ordinary("hello"));
    const std::set<Tokens> set(completions.begin(), completions.end());
    EXPECT_TRUE(set.count(core.encode_ordinary(" world")));         // the tail as it stands
    EXPECT_TRUE(set.count({core.encode_single_token(" worlds")}));  // a token starting with it
  }
  {
    // White space at the end: a following line break would join all of it.
    const auto [stable, completions] = core.encode_with_unstable("a\n\n ", {});
    EXPECT_EQ(stable, core.encode_ordinary("a"));
    const std::set<Tokens> set(completions.begin(), completions.end());
    EXPECT_TRUE(
        set.count(concat({core.encode_ordinary("\n\n"), {core.encode_single_token(" x")}})));
  }
  {
    // Ending with an allowed special token: everything is stable.
    const auto [stable, completions] =
        core.encode_with_unstable("a<|endoftext|>", {"<|endoftext|>"});
    EXPECT_EQ(stable, (Tokens{core.encode_single_token("a"), 100257}));
    EXPECT_TRUE(completions.empty());
  }
}

TEST(CoreBPE, FindsSingleTokensAndRefusesOthers) {
  const CoreBPE& core = cl100k();
  EXPECT_EQ(core.encode_single_token("<|endofprompt|>"), 100276u);
  EXPECT_EQ(core.encode_single_token("!"), 0u);
  EXPECT_EQ(core.encode_single_token(std::string("\xff", 1)), core.encode_single_piece("\xff")[0]);
  for (const std::string bad : {"", "hello world!!", "<|nope|>"}) {
    EXPECT_THROW(core.encode_single_token(bad), tokenizer::KeyError) << bad;
  }
  EXPECT_TRUE(throwsContaining<tokenizer::KeyError>([&] { core.encode_single_token("<|nope|>"); },
                                                    "b'<|nope|>'"));
}

TEST(CoreBPE, EncodesAnyBytesAndDecodesThemBack) {
  const CoreBPE& core = cl100k();
  // Well-formed text: the same as the ordinary encoding.
  const std::string text = corpusText("code.txt").substr(0, 3000);
  EXPECT_EQ(core._encode_bytes(text), core.encode_ordinary(text));
  // Ill-formed bytes anywhere: ids that spell exactly those bytes.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 500; ++i) {
    std::string bytes = "ab \xe3\x81";
    for (int k = 0; k < i % 40; ++k) bytes += static_cast<char>(byte(rng));
    bytes += "\xf0\x9f\x98 ok";
    EXPECT_EQ(core.decode_bytes(core._encode_bytes(bytes)), bytes);
  }
}

TEST(CoreBPE, DecodesIdsAndRefusesUnknownOnes) {
  const CoreBPE& core = cl100k();
  EXPECT_EQ(core.decode_bytes(Tokens{15339, 1917, 100257}), "hello world<|endoftext|>");
  EXPECT_EQ(core.decode_single_token_bytes(100260), "<|fim_suffix|>");
  for (const Rank bad : {100256u, 100261u, 4000000000u}) {
    EXPECT_THROW(core.decode_single_token_bytes(bad), tokenizer::KeyError) << bad;
    EXPECT_THROW(core.decode_bytes(Tokens{0, bad}), tokenizer::KeyError) << bad;
  }
  const std::vector<std::string> values = core.token_byte_values();
  ASSERT_EQ(values.size(), rankTable("cl100k_base").size());
  for (Rank r = 0; r < values.size(); r += 997) EXPECT_EQ(core.encode_single_token(values[r]), r);
}

TEST(CoreBPE, KeepsSparseRanksApart) {
  const tokenizer::RankTable ranks{{"a", 0}, {"b", 3'000'000'000u}, {"ab", 7}};
  const CoreBPE core(ranks, {{"<s>", 4'000'000'000u}}, R"(\S+)");
  EXPECT_EQ(core.encode_ordinary("ab ba"), (Tokens{7, 3'000'000'000u, 0}));
  EXPECT_EQ(core.decode_bytes(Tokens{3'000'000'000u, 7, 4'000'000'000u}), "bab<s>");
}

TEST(CoreBPE, TakesAnyPatternThroughTheGeneralPath) {
  const CoreBPE core(rankTable("cl100k_base"), {}, R"(\p{L}+|\p{N}|[^\p{L}\p{N}]+)");
  EXPECT_EQ(core.encode_ordinary("abc123!?"),
            concat({core.encode_single_piece("abc"), core.encode_single_piece("1"),
                    core.encode_single_piece("2"), core.encode_single_piece("3"),
                    core.encode_single_piece("!?")}));
  EXPECT_THROW(CoreBPE(rankTable("cl100k_base"), {}, "(?<"), tokenizer::ValueError);
}

TEST(CoreBPE, GivesTheSameResultsFromManyThreads) {
  // Two cores used in turn by several threads at once: shared tables, per-thread memos.
  const CoreBPE& a = cl100k();
  const CoreBPE& b = r50k();
  std::vector<std::string> texts;
  for (const char* file : {"en.txt", "ja.txt", "code.txt"}) {
    const std::string& t = corpusText(file);
    for (std::size_t at = 0; at + 20000 < t.size() && texts.size() < 30; at += 150000) {
      std::size_t begin = at;
      while ((t[begin] & 0xC0) == 0x80) ++begin;
      std::size_t end = begin + 20000;
      while ((t[end] & 0xC0) == 0x80) ++end;
      texts.push_back(t.substr(begin, end - begin));
    }
  }
  // Expected results from a fresh core each, so no memo or remembered piece is shared.
  std::vector<Tokens> expectA, expectB;
  {
    const CoreBPE freshA(rankTable("cl100k_base"), cl100kSpecials(), tokenizer::kCl100kPattern);
    const CoreBPE freshB(rankTable("r50k_base"), {}, tokenizer::kGpt2Pattern);
    for (const auto& t : texts) {
      expectA.push_back(freshA.encode_ordinary(t));
      expectB.push_back(freshB.encode_ordinary(t));
    }
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int th = 0; th < 4; ++th) {
    threads.emplace_back([&, th] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = th; i < texts.size(); i += 2) {
          if (a.encode_ordinary(texts[i]) != expectA[i]) ++failures[th];
          if (b.encode_ordinary(texts[i]) != expectB[i]) ++failures[th];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ostrelle::test
