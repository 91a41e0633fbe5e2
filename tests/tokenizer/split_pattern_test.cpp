// The hand-written cutters against the regular expression they stand for, run by PCRE2: on
// the corpus, on seeded random Unicode and on every code point's class.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>
#include <vector>

#include "core_test_data.h"
#include "tokenizer/errors.h"
#include "tokenizer/split_pattern.h"
#include "tokenizer/unicode_tables.h"

namespace ostrelle::test {
namespace {

using tokenizer::Piece;
using tokenizer::Splitter;

std::vector<std::string> texts(std::string_view text, const std::vector<Piece>& pieces) {
  std::vector<std::string> out;
  for (const Piece& p : pieces) out.emplace_back(text.substr(p.begin, p.end - p.begin));
  return out;
}

// Describes the first place where two cuts of `text` differ.
std::string firstDifference(std::string_view text, const std::vector<Piece>& a,
                            const std::vector<Piece>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "";
  const std::size_t at = i < a.size() ? a[i].begin : b[i].begin;
  const std::size_t from = at > 20 ? at - 20 : 0;
  std::string piecesA =
      i < a.size() ? std::string(text.substr(a[i].begin, a[i].end - a[i].begin)) : "<end>";
  std::string piecesB =
      i < b.size() ? std::string(text.substr(b[i].begin, b[i].end - b[i].begin)) : "<end>";
  return "piece " + std::to_string(i) + " at byte " + std::to_string(at) + ": cutter [" + piecesA +
         "] regex [" + piecesB + "] near [" + std::string(text.substr(from, 60)) + "]";
}

struct PatternCase {
  const char* name;
  std::string_view pattern;
};
void PrintTo(const PatternCase& c, std::ostream* os) {
  *os << c.name;
}

class SplitDifferential : public ::testing::TestWithParam<PatternCase> {
 protected:
  void expectSameCuts(std::string_view text) {
    const auto fast = cutter->split(text);
    const auto slow = regex->split(text);
    ASSERT_EQ(firstDifference(text, fast, slow), "");
  }
  std::unique_ptr<Splitter> cutter = tokenizer::makeSplitter(GetParam().pattern);
  std::unique_ptr<Splitter> regex = tokenizer::makeRegexSplitter(GetParam().pattern);
};

TEST_P(SplitDifferential, CutsTheCorpusAsTheRegexDoes) {
  for (const char* file : {"en.txt", "ja.txt", "code.txt"}) {
    SCOPED_TRACE(file);
    expectSameCuts(corpusText(file));
  }
}

TEST_P(SplitDifferential, CutsRandomUnicodeAsTheRegexDoes) {
  std::mt19937 rng(20240229);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = randomUnicode(rng, 1 + i % 40);
    SCOPED_TRACE(::testing::Message() << "case " << i);
    expectSameCuts(text);
    if (HasFatalFailure()) return;
  }
  // Long texts: pieces that span batch boundaries and long runs of each class.
  for (int i = 0; i < 20; ++i) expectSameCuts(randomUnicode(rng, 5000));
}

TEST_P(SplitDifferential, CutsLongRunsAsTheRegexDoes) {
  for (const std::string& text :
       {std::string(200000, ' '), std::string(200000, ' ') + "x", std::string(200000, 'a'),
        std::string(100000, '7'), std::string(100000, '!') + "\r\n\r\n",
        std::string(100000, '\n') + "  "}) {
    expectSameCuts(text);
  }
}

TEST_P(SplitDifferential, ResumesFromAnyPieceBoundary) {
  // Batches resume the search at the end of the previous piece; a small batch size gives the
  // same pieces as one long search.
  const std::string text = "It's  12345 \u3000\u3042\u3044!!\r\n\r\n  end  ";
  const auto all = cutter->split(text);
  std::vector<Piece> oneByOne;
  Piece piece;
  std::size_t from = 0;
  while (cutter->find(text, from, &piece, 1) == 1) {
    oneByOne.push_back(piece);
    from = piece.end;
  }
  EXPECT_EQ(oneByOne, all);
}

INSTANTIATE_TEST_SUITE_P(KnownPatterns, SplitDifferential,
                         ::testing::Values(PatternCase{"gpt2", tokenizer::kGpt2Pattern},
                                           PatternCase{"cl100k", tokenizer::kCl100kPattern}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the cuts look like, for a reader: one row per behaviour of the patterns.
TEST(SplitPattern, CutsTypicalTexts) {
  struct Case {
    std::string_view pattern;
    std::string text;
    std::vector<std::string> pieces;
  };
  const auto g = tokenizer::kGpt2Pattern;
  const auto c = tokenizer::kCl100kPattern;
  const Case cases[] = {
      {g, "Hello world", {"Hello", " world"}},
      {g, "don't", {"don", "'t"}},
      {g, "DON'T", {"DON", "'", "T"}},      // endings in small letters only
      {c, "DON'T", {"DON", "'T"}},          // any case
      {c, "it'\u017f", {"it", "'\u017f"}},  // long s folds to s
      {g, "12345", {"12345"}},
      {c, "12345", {"123", "45"}},
      {g, "a   b", {"a", "  ", " b"}},  // a run of spaces leaves its last to the word
      {g, "a  ", {"a", "  "}},
      {c, "x\n\n  y", {"x", "\n\n", " ", " y"}},
      {c, "x  \n", {"x", "  \n"}},
      {c, "(word", {"(word"}},
      {g, "(word", {"(", "word"}},
      {c, " !!\r\n\r\nx", {" !!\r\n\r\n", "x"}},
      {c, "\t1", {"\t", "1"}},
      {c, "\u3000\u3042\u3044", {"\u3000\u3042\u3044"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const auto splitter = tokenizer::makeSplitter(k.pattern);
    EXPECT_EQ(texts(k.text, splitter->split(k.text)), k.pieces);
    const auto regex = tokenizer::makeRegexSplitter(k.pattern);
    EXPECT_EQ(texts(k.text, regex->split(k.text)), k.pieces);
  }
}

// The class table against the engine, for every code point.
TEST(UnicodeTables, AgreeWithTheEngineOnEveryCodePoint) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  const char* pattern = R"((\p{L})|(\p{N})|(\s))";
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  ASSERT_NE(re, nullptr);
  pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    appendUtf8(s, cp);
    using tokenizer::unicode::CharClass;
    CharClass expected = CharClass::other;
    if (pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, PCRE2_ANCHORED, md,
                    nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      expected = ov[2] != PCRE2_UNSET   ? CharClass::letter
                 : ov[4] != PCRE2_UNSET ? CharClass::number
                                        : CharClass::space;
    }
    if (tokenizer::unicode::charClass(cp) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << " table "
                    << static_cast<int>(tokenizer::unicode::charClass(cp)) << " engine "
                    << static_cast<int>(expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

TEST(RegexSplitter, RejectsAPatternThatDoesNotCompile) {
  try {
    tokenizer::makeSplitter("(unclosed");
    FAIL() << "no error";
  } catch (const tokenizer::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("invalid split pattern"), std::string::npos) << e.what();
  }
}

TEST(RegexSplitter, SkipsEmptyMatchesAndKeepsGoing) {
  // "a*" matches the empty text between the other letters; only the non-empty matches count.
  const auto splitter = tokenizer::makeSplitter("a*");
  const std::string text = "baacaaa\u3042a";
  EXPECT_EQ(texts(text, splitter->split(text)), (std::vector<std::string>{"aa", "aaa", "a"}));
}

TEST(RegexSplitter, LeavesGapsBetweenMatches) {
  const auto splitter = tokenizer::makeSplitter(R"(\p{N}+)");
  const std::string text = "ab 12 cd \u0663\u0664 x";
  EXPECT_EQ(texts(text, splitter->split(text)), (std::vector<std::string>{"12", "\u0663\u0664"}));
}

}  // namespace
}  // namespace ostrelle::test
