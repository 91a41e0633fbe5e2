// The hand-written cutters against the regular expression they stand for, run by PCRE2: on
// the corpus, on seeded random Unicode and on every code point's class.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>
#include <vector>

#include "core_test_data.h"
#include "throws.h"
#include "tokenizer/errors.h"
#include "tokenizer/split_pattern.h"
#include "tokenizer/unicode_tables.h"

namespace ostrelle::test {
namespace {

using tokenizer::Piece;
using tokenizer::Splitter;

bool isSurrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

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

TEST_P(SplitDifferential, CutsEveryCodePointAsTheRegexDoes) {
  // Each code point in the places where the patterns look at a character's class: repeated,
  // before a letter, after a space, before a digit and an apostrophe ending, at a line end,
  // between spaces.
  std::string text;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (isSurrogate(cp)) continue;
    std::string c;
    appendUtf8(c, cp);
    text += c + c + "a " + c + "1'" + c + "s\n" + c + "  " + c + " ";
    if (text.size() > (1 << 16) || cp == 0x10FFFF) {
      expectSameCuts(text);
      if (HasFatalFailure()) return;
      text.clear();
    }
  }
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
      // U+180E is a format character, not white space (since Unicode 6.3).
      {c, "$\u180e're", {"$\u180e'", "re"}},
      {g, "$\u180e're", {"$\u180e'", "re"}},
      {c, "a \u180e b", {"a", " \u180e", " b"}},
      {g, "\u180e\u180e x", {"\u180e\u180e", " x"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const auto splitter = tokenizer::makeSplitter(k.pattern);
    EXPECT_EQ(texts(k.text, splitter->split(k.text)), k.pieces);
    const auto regex = tokenizer::makeRegexSplitter(k.pattern);
    EXPECT_EQ(texts(k.text, regex->split(k.text)), k.pieces);
  }
}

// White_Space of the Unicode Character Database 14.0.0 (PropList.txt), as published.
constexpr std::pair<char32_t, char32_t> kUcdWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
    {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2028}, {0x2029, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

bool isUcdWhiteSpace(char32_t cp) {
  for (const auto& [first, last] : kUcdWhiteSpace)
    if (cp >= first && cp <= last) return true;
  return false;
}

// A compiled pattern matched against single characters.
class CharPattern {
 public:
  explicit CharPattern(const char* pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    re_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                        PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
    if (re_ == nullptr) throw std::runtime_error(std::string("bad test pattern ") + pattern);
    pcre2_jit_compile(re_, PCRE2_JIT_COMPLETE);
    md_ = pcre2_match_data_create_from_pattern(re_, nullptr);
  }
  ~CharPattern() {
    pcre2_match_data_free(md_);
    pcre2_code_free(re_);
  }
  // The number of the capture group that matched `cp` from its start, 0 for none.
  int group(char32_t cp) {
    std::string s;
    appendUtf8(s, cp);
    if (pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, PCRE2_ANCHORED, md_,
                    nullptr) <= 0)
      return 0;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    for (int g = 1; g < static_cast<int>(pcre2_get_ovector_count(md_)); ++g)
      if (ov[2 * g] != PCRE2_UNSET) return g;
    return 0;
  }

 private:
  pcre2_code* re_ = nullptr;
  pcre2_match_data* md_ = nullptr;
};

std::string hexCodePoint(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

TEST(UnicodeTables, PinTheEnginesUnicodeVersion) {
  // Letters and numbers of the general path come from the engine's own data; the table is
  // generated from the same version. An engine of another version fails here first.
  char version[32] = {};
  ASSERT_GT(pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, version), 0);
  EXPECT_STREQ(version, "14.0.0");
}

// The class table for every code point: letters and numbers as the engine (Unicode 14.0.0)
// has them, white space exactly the Unicode White_Space property.
TEST(UnicodeTables, AgreeWithTheUnicodeDataOnEveryCodePoint) {
  using tokenizer::unicode::CharClass;
  CharPattern classes(R"((\p{L})|(\p{N}))");
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (isSurrogate(cp)) continue;
    const int group = classes.group(cp);
    const CharClass expected = isUcdWhiteSpace(cp) ? CharClass::space
                               : group == 1        ? CharClass::letter
                               : group == 2        ? CharClass::number
                                                   : CharClass::other;
    const CharClass got = tokenizer::unicode::charClass(cp);
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << hexCodePoint(cp) << " table " << static_cast<int>(got) << " expected "
                    << static_cast<int>(expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Every code point but the surrogates, one after the other, and where each starts.
struct AllCodePoints {
  std::string text;
  std::vector<char32_t> at;  // by byte offset: the code point starting there, or 0xFFFFFFFF

  AllCodePoints() {
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      if (isSurrogate(cp)) continue;
      const std::size_t offset = text.size();
      appendUtf8(text, cp);
      at.resize(text.size(), 0xFFFFFFFF);
      at[offset] = cp;
    }
  }
};

const AllCodePoints& allCodePoints() {
  static const AllCodePoints all;
  return all;
}

// The general path's \s, \S and their spellings inside classes match exactly White_Space,
// whatever the engine's own \s holds.
TEST(RegexSplitter, WhiteSpaceIsTheUnicodeProperty) {
  struct Case {
    const char* pattern;
    bool matchesWhiteSpace;  // true: matches exactly White_Space; false: exactly the rest
  };
  const Case cases[] = {
      {R"(\s)", true},          {R"(\S)", false},           {R"([\s])", true},
      {R"([^\s])", false},      {R"([\S])", false},         {R"([^\S])", true},
      {R"([[:space:]])", true}, {R"([[:^space:]])", false}, {R"(\p{Xsp})", true},
      {R"(\p{Xps})", true},     {R"(\P{Xsp})", false},      {R"([^\P{Xps}])", true},
  };
  const AllCodePoints& all = allCodePoints();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Each match is one character; mark the characters matched.
    std::vector<bool> matched(0x110000, false);
    for (const Piece& piece : tokenizer::makeRegexSplitter(c.pattern)->split(all.text)) {
      for (std::size_t i = piece.begin; i < piece.end; ++i)
        if (all.at[i] != 0xFFFFFFFF) matched[all.at[i]] = true;
    }
    int mismatches = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      if (isSurrogate(cp)) continue;
      if (matched[cp] != (isUcdWhiteSpace(cp) == c.matchesWhiteSpace) && ++mismatches <= 5)
        ADD_FAILURE() << hexCodePoint(cp) << (matched[cp] ? " matched" : " did not match");
    }
  }
}

// Escapes and quoting that only look like \s are left as they are.
TEST(RegexSplitter, LeavesTextThatOnlyLooksLikeWhiteSpaceAlone) {
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {R"(\\s)", "a\\s b", {"\\s"}},
      {R"(\Q\s\E)", "x\\s\t", {"\\s"}},
      {R"([\Q\s\E]+)", "\t\\ss", {"\\ss"}},
      {R"([]\s]+)", "a] \u180e", {"] "}},
      {R"([^]\s]+)", "a] b\u180e", {"a", "b\u180e"}},
      {R"([[:alpha:]\s]+)", "ab c\u180e", {"ab c"}},
      {R"((?#\s)x)", "x", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto splitter = tokenizer::makeRegexSplitter(c.pattern);
    EXPECT_EQ(texts(c.text, splitter->split(c.text)), c.pieces);
  }
}

TEST(RegexSplitter, RejectsAPatternThatDoesNotCompile) {
  EXPECT_TRUE(test::throwsContaining<tokenizer::ValueError>(
      [] { tokenizer::makeSplitter("(unclosed"); }, "invalid split pattern"));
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
