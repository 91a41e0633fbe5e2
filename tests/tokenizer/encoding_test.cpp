// Encoding: ids of the known encodings, special-token options, text forms, decoding, batches.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <variant>

#include "core_test_data.h"
#include "throws.h"
#include "tokenizer/byte_rank_map.h"
#include "tokenizer_fixtures.h"

namespace ostrelle::tokenizer {
namespace {

using test::seededEncoding;

const std::string kEot = "<|endoftext|>";

// The options decide what a special text becomes: with an empty disallowed set "<|endoftext|>" is
// cut like any other text into seven ids, and once allowed it is the single id 50256.
TEST(Encoding, KnownIds) {
  struct Case {
    const char* encoding;
    std::string text;
    EncodeOptions options;
    Tokens ids;
  } cases[] = {
      {"gpt2", "hello world", {}, {31373, 995}},
      {"r50k_base", "hello world", {}, {31373, 995}},
      {"cl100k_base", "hello world", {}, {15339, 1917}},
      {"gpt2", kEot, {.disallowed_special = SpecialSet{}}, {27, 91, 437, 1659, 5239, 91, 29}},
      {"gpt2", kEot, {.allowed_special = all}, {50256}},
      {"gpt2", kEot, {.allowed_special = SpecialSet{kEot}}, {50256}},
      {"cl100k_base", kEot, {.allowed_special = all}, {100257}},
      {"cl100k_base", "<|endofprompt|>", {.allowed_special = all}, {100276}},
      {"p50k_edit", "<|fim_prefix|>", {.allowed_special = all}, {50281}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seededEncoding(c.encoding).encode(c.text, c.options), c.ids)
        << c.encoding << " " << c.text;
  // encode_ordinary knows no special tokens, so it needs no options to give the same seven ids as
  // the case above with the check turned off.
  EXPECT_EQ(seededEncoding("gpt2").encode_ordinary(kEot),
            (Tokens{27, 91, 437, 1659, 5239, 91, 29}));
  // p50k adds runs of 2 to 25 spaces (50257 upward); a word keeps its leading space.
  const Encoding& p50k = seededEncoding("p50k_base");
  // Four spaces and an x: the last space goes with the x, which leaves a run of three. Two spaces
  // are 50257, so three are 50258.
  Tokens spaces{50258};
  for (Rank id : p50k.encode(" x")) spaces.push_back(id);
  EXPECT_EQ(p50k.encode("    x"), spaces);
}

// U+180E is no white space (since Unicode 6.3): "$\u180e'" is one piece of other characters,
// "re" a word, in both patterns.
TEST(Encoding, MongolianVowelSeparatorIsNoWhiteSpace) {
  // Were U+180E taken for white space, it would end the piece after "$", and "'re" would then
  // match as a contraction instead of being split between two pieces.
  const std::string text = "$\u180e're";
  for (const char* name : {"cl100k_base", "gpt2", "p50k_edit"}) {
    const Encoding& enc = seededEncoding(name);
    // The expected ids come from encoding the two pieces separately, so the comparison fails if a
    // path cuts the text anywhere else and the ids differ.
    Tokens expected = enc._encode_single_piece("$\u180e'");
    const Tokens word = enc._encode_single_piece("re");
    expected.insert(expected.end(), word.begin(), word.end());
    EXPECT_EQ(enc.encode_ordinary(text), expected) << name;
    EXPECT_EQ(enc.encode(text, {.allowed_special = all}), expected) << name;
    EXPECT_EQ(enc._encode_only_native_bpe(text), expected) << name;
  }
}

// Random texts of characters that the patterns treat specially: the fast path (hand-written
// cutter) gives the ids of the general path (the pattern compiled by the engine).
TEST(Encoding, TrickyTextsEncodeAsTheGeneralPathDoes) {
  for (const char* name : {"cl100k_base", "gpt2", "p50k_edit"}) {
    const Encoding& enc = seededEncoding(name);
    // The generator is seeded anew for each encoding, so all three see the same texts and a
    // failure repeats on the next run.
    std::mt19937 rng(180);
    for (int i = 0; i < 3000; ++i) {
      // Lengths run from 1 to 30 draws, 100 texts of each. Short texts put many of the special
      // characters at the start or end, where lookahead and end-of-text rules apply.
      const std::string text = test::randomUnicode(rng, 1 + i % 30);
      ASSERT_EQ(enc.encode_ordinary(text), enc._encode_only_native_bpe(text))
          << name << " " << text;
    }
  }
}

// n_vocab is the highest id plus one, not the id after the end-of-text token: in p50k_base that
// token is 50256, but the runs of 2 to 25 spaces fill 50257 to 50280, which gives 50281.
TEST(Encoding, VocabularySizesAndSpecialTokens) {
  struct Case {
    const char* encoding;
    Rank n_vocab, eot;
    std::size_t specials;
  } cases[] = {
      {"gpt2", 50257, 50256, 1},          {"r50k_base", 50257, 50256, 1},
      {"p50k_base", 50281, 50256, 1},     {"p50k_edit", 50284, 50256, 4},
      {"cl100k_base", 100277, 100257, 5},
  };
  for (const auto& c : cases) {
    const Encoding& enc = seededEncoding(c.encoding);
    EXPECT_EQ(enc.name, c.encoding);
    EXPECT_EQ(enc.n_vocab(), c.n_vocab) << c.encoding;
    EXPECT_EQ(enc.max_token_value + 1, c.n_vocab);
    EXPECT_EQ(enc.eot_token(), c.eot);
    EXPECT_EQ(enc.special_tokens_set().size(), c.specials);
    // Compares addresses: repeated calls must return the same set object, so that references a
    // caller holds from separate calls, such as a begin and an end iterator, belong together.
    EXPECT_EQ(&enc.special_tokens_set(), &enc.special_tokens_set());
    EXPECT_EQ(enc.decode_single_token_bytes(c.eot), kEot);
    EXPECT_EQ(enc.encode_single_token(kEot), c.eot);
  }
  EXPECT_EQ(seededEncoding("cl100k_base").repr(), "<Encoding 'cl100k_base'>");
}

// With default options a special text in the input is an error, not a token. The message is part
// of the contract, line breaks included, and the helper below reads the token's name out of it.
TEST(Encoding, DisallowedSpecialErrorText) {
  EXPECT_TRUE(test::throwsExactly<ValueError>(
      [] { seededEncoding("cl100k_base").encode("say <|endoftext|> now"); },
      "Encountered text corresponding to disallowed special token '<|endoftext|>'.\n"
      "If you want this text to be encoded as a special token, pass it to "
      "`allowed_special`, e.g. `allowed_special={'<|endoftext|>', ...}`.\n"
      "If you want this text to be encoded as normal text, disable the check for this "
      "token by passing `disallowed_special=(enc.special_tokens_set - "
      "{'<|endoftext|>'})`.\n"
      "To disable this check for all special tokens, pass `disallowed_special=()`.\n"));
}

// The token named by a disallowed-special error.
std::string tokenOf(const ValueError& e) {
  const std::string m = e.what();
  // Takes the text between the first two single quotes, so a token that itself contains a quote
  // would come back cut short. With no quote at all, `open` is npos, `open + 1` wraps to 0 and the
  // whole message is returned, which then shows up in the failed comparison.
  const auto open = m.find('\''), close = m.find('\'', open + 1);
  return m.substr(open + 1, close - open - 1);
}

// The token refused by encode, or "" when the call succeeds.
std::string refusedToken(const Encoding& enc, std::string_view text, const EncodeOptions& o) {
  // Only a ValueError counts as a refusal; an exception of an unrelated type escapes and fails the
  // test.
  try {
    enc.encode(text, o);
    return "";
  } catch (const ValueError& e) {
    return tokenOf(e);
  }
}

// The token refused by encode_batch, or "" when the call succeeds.
std::string refusedTokenOfBatch(const Encoding& enc, const std::vector<std::string>& texts,
                                int threads) {
  try {
    // Only the thread count is set, so the default check applies and special texts in the batch
    // are refused.
    enc.encode_batch(texts, {.num_threads = threads});
    return "";
  } catch (const ValueError& e) {
    return tokenOf(e);
  }
}

TEST(Encoding, SpecialTokenOptions) {
  const Encoding& enc = seededEncoding("cl100k_base");
  const std::string text = "a<|fim_prefix|>b<|endoftext|>c";
  // By default the disallowed set is every special token that is not allowed, so allowing all
  // leaves nothing to refuse, even with `disallowed_special = all`. A set spelled out is not
  // reduced that way: a token both allowed and disallowed is refused. Of several disallowed texts
  // in the input, the error names the one that comes first.
  struct Case {
    EncodeOptions options;
    std::string refused;
  } cases[] = {
      {{}, "<|fim_prefix|>"},
      {{.allowed_special = all}, ""},
      {{.allowed_special = all, .disallowed_special = all}, ""},
      {{.allowed_special = SpecialSet{kEot}}, "<|fim_prefix|>"},
      {{.allowed_special = SpecialSet{kEot}, .disallowed_special = SpecialSet{kEot}}, kEot},
      {{.disallowed_special = SpecialSet{}}, ""},
      {{.disallowed_special = SpecialSet{"b<"}}, "b<"},  // any text, special or not
  };
  for (const auto& c : cases) EXPECT_EQ(refusedToken(enc, text, c.options), c.refused);
  // The check does not depend on special tokens at all: a plain word can be disallowed in a text
  // that holds none.
  EXPECT_EQ(refusedToken(seededEncoding("gpt2"), "hello world",
                         {.disallowed_special = SpecialSet{"hello"}}),
            "hello");

  // The letters are encoded alone and only their first id is used below, which relies on each
  // being a single token in this encoding.
  const Tokens a = enc.encode("a"), b = enc.encode("b"), c = enc.encode("c");
  EXPECT_EQ(enc.encode(text, {.allowed_special = all}), (Tokens{a[0], 100258, b[0], 100257, c[0]}));
  // Allowed only in part: the other special text is ordinary text.
  Tokens partial = enc.encode_ordinary("a<|fim_prefix|>b");
  // The text up to the allowed token is encoded as one ordinary stretch, "<|fim_prefix|>"
  // included, and only then come the special id and the rest.
  partial.push_back(100257);
  partial.push_back(c[0]);
  EXPECT_EQ(
      enc.encode(text, {.allowed_special = SpecialSet{kEot}, .disallowed_special = SpecialSet{}}),
      partial);
  // With nothing allowed and nothing disallowed, encode must reduce to encode_ordinary.
  EXPECT_EQ(enc.encode(text, {.disallowed_special = SpecialSet{}}), enc.encode_ordinary(text));
}

TEST(Encoding, SingleTokensAndPieces) {
  const Encoding& gpt2 = seededEncoding("gpt2");
  // The space belongs to the second token, so joining the parts gives back the text without adding
  // separators.
  EXPECT_EQ(gpt2.decode_tokens_bytes(Tokens{31373, 995}),
            (std::vector<std::string>{"hello", " world"}));
  EXPECT_EQ(gpt2.encode_single_token("hello"), 31373u);
  EXPECT_EQ(gpt2.encode_single_token(u"hello"), 31373u);
  // A lone E3 byte is not valid UTF-8, so it is passed as Bytes, which stands for raw bytes, and
  // not as text.
  EXPECT_EQ(gpt2.encode_single_token(Bytes{"\xE3"}), gpt2._encode_single_piece(Bytes{"\xE3"})[0]);
  // After "hello" the four q's become the same id twice, so 38227 stands for "qq".
  EXPECT_EQ(gpt2._encode_single_piece("helloqqqq"), (Tokens{31373, 38227, 38227}));
  EXPECT_EQ(gpt2._encode_single_piece(u"helloqqqq"), (Tokens{31373, 38227, 38227}));
  // "hello world" is two tokens, so it has no single id, and 60000 lies above the highest id,
  // 50256. Both are KeyErrors.
  EXPECT_THROW(gpt2.encode_single_token("hello world"), KeyError);
  EXPECT_THROW(gpt2.decode_single_token_bytes(60000), KeyError);
  // decode_bytes writes special ids out as their text, so special tokens survive decoding.
  EXPECT_EQ(gpt2.decode_bytes(Tokens{31373, 50256}), "hello<|endoftext|>");
}

TEST(Encoding, SurrogatesFallBackInEncodeAndAreRefusedElsewhere) {
  const Encoding& enc = seededEncoding("cl100k_base");
  const std::string fffd = "\xEF\xBF\xBD", grin = "\xF0\x9F\x98\x80";
  // Lone surrogates encode like U+FFFD; a high-low pair like the character it stands for.
  struct Case {
    // Each case gives the same text in two forms: UTF-16 units, and each surrogate written as
    // three bytes by the UTF-8 scheme, as D800 becomes ED A0 80. In the second case the low half
    // comes before the high one, so they form no pair and each becomes U+FFFD.
    std::u16string utf16;
    std::string utf8_form, same_as;
  } cases[] = {
      {u"a\xD800z", "a\xED\xA0\x80z", "a" + fffd + "z"},
      {u"\xDE00 x \xD83D", "\xED\xB8\x80 x \xED\xA0\xBD", fffd + " x " + fffd},
      {u"hi \xD83D\xDE00", "hi \xED\xA0\xBD\xED\xB8\x80", "hi " + grin},
  };
  for (const auto& c : cases) {
    const Tokens expected = enc.encode(c.same_as);
    EXPECT_EQ(enc.encode(c.utf16), expected);
    EXPECT_EQ(enc.encode(c.utf8_form), expected);
    EXPECT_EQ(enc.encode_ordinary(c.utf16), expected);
    EXPECT_EQ(enc.encode_ordinary(c.utf8_form), expected);
  }
  // Only encode and encode_ordinary replace a lone surrogate; the calls below must report it.
  const std::u16string lone = u"x\xD800";
  EXPECT_THROW(enc.encode_with_unstable(lone), EncodeError);
  EXPECT_THROW(enc._encode_only_native_bpe(lone), EncodeError);
  EXPECT_THROW(enc.encode_single_token(lone), EncodeError);
  EXPECT_THROW(enc._encode_single_piece(lone), EncodeError);
  EXPECT_THROW(enc.encode_with_unstable("x\xED\xA0\x80"), EncodeError);
  // Bytes that are not even generalized UTF-8 are refused as bad input, not encoded.
  for (const std::string bad : {"a\xFF", "\xC0\xAF", "cut \xE3\x81"}) {
    // FF occurs in no UTF-8 text, C0 AF is an overlong form of "/", and E3 81 is a three-byte
    // character without its last byte.
    EXPECT_THROW(enc.encode(bad), ValueError);
    EXPECT_THROW(enc.encode_ordinary(bad), ValueError);
  }
}

TEST(Encoding, DecodePolicies) {
  const Encoding& enc = seededEncoding("cl100k_base");
  Tokens ids = enc.encode("hello ");
  ids.push_back(
      enc.encode_single_token(Bytes{"\xE3"}));  // the first byte of a three-byte character
  // By default the incomplete character decodes to U+FFFD, so decoding succeeds but loses the
  // byte; strict decoding throws instead.
  EXPECT_EQ(enc.decode(ids), "hello \xEF\xBF\xBD");
  EXPECT_THROW(enc.decode(ids, {.errors = DecodeErrors::strict}), DecodeError);
  const std::string text = "caf\xC3\xA9 \xE3\x81\x82";
  EXPECT_EQ(enc.decode(enc.encode(text), {.errors = DecodeErrors::strict}), text);
}

TEST(Encoding, CorpusRoundTripsAndBothCuttersAgree) {
  for (const char* name : {"cl100k_base", "gpt2"}) {
    const Encoding& enc = seededEncoding(name);
    for (const char* file : {"en.txt", "ja.txt", "code.txt"}) {
      const std::string text = test::readFile(test::corpusDir() / file);
      const Tokens ids = enc.encode_ordinary(text);
      EXPECT_EQ(enc.decode(ids, {.errors = DecodeErrors::strict}), text) << name << " " << file;
      // The cut counts bytes, so it has to fall between characters: text that ends inside one is
      // refused by encode_ordinary. A file shorter than this is compared whole.
      const std::string head = text.substr(0, 20000);
      EXPECT_EQ(enc._encode_only_native_bpe(head), enc.encode_ordinary(head))
          << name << " " << file;
    }
  }
}

TEST(Encoding, UnstableTailCompletesTheText) {
  const Encoding& enc = seededEncoding("cl100k_base");
  for (const std::string text : {"hello fanta", "The quick brown fo", "x = 12"}) {
    const auto [stable, completions] = enc.encode_with_unstable(text);
    // The stable ids must decode to a prefix of the text, which may be shorter than the text
    // itself.
    EXPECT_TRUE(text.starts_with(enc.decode_bytes(stable))) << text;
    for (const Tokens& completion : completions) {
      // A completion replaces the unstable tail, so it is appended to the stable ids, and together
      // they must decode to the text or to something longer that begins with it.
      Tokens all_ids = stable;
      all_ids.insert(all_ids.end(), completion.begin(), completion.end());
      EXPECT_TRUE(enc.decode_bytes(all_ids).starts_with(text)) << text;
    }
  }
}

TEST(Encoding, BatchesKeepInputOrderAndReportTheFirstFailure) {
  const Encoding& enc = seededEncoding("cl100k_base");
  std::vector<std::string> texts;
  const std::string corpus = test::readFile(test::corpusDir() / "en.txt").substr(0, 40000);
  // Pieces of 997 bytes give 41 texts when the full 40000 bytes are there. Each must be valid
  // UTF-8 by itself, so no cut may fall inside a character.
  for (std::size_t at = 0; at < corpus.size(); at += 997) texts.push_back(corpus.substr(at, 997));
  std::vector<Tokens> expected;
  for (const auto& t : texts) expected.push_back(enc.encode_ordinary(t));
  for (const int threads : {1, 3, 8}) {
    // The expected ids come from single calls in input order, so a result stored in the wrong slot
    // shows up at any thread count.
    EXPECT_EQ(enc.encode_ordinary_batch(texts, threads), expected);
    EXPECT_EQ(enc.encode_batch(texts, {.num_threads = threads}), expected);
  }
  EXPECT_TRUE(enc.encode_batch({}).empty());
  EXPECT_TRUE(enc.encode_ordinary_batch({}).empty());

  std::vector<std::string> failing = texts;
  // Three texts fail, and they are changed out of order on purpose of the check: the one with the
  // lowest index, 2, must be reported whichever thread fails first. Index 30 needs a corpus of
  // more than 29910 bytes.
  failing[5] += "<|fim_suffix|>";
  failing[2] += "<|endoftext|>";
  failing[30] += "\xFF";
  for (const int threads : {1, 2, 8}) EXPECT_EQ(refusedTokenOfBatch(enc, failing, threads), kEot);
  EXPECT_EQ(enc.encode_batch({"a<|endoftext|>"}, {.allowed_special = all}),
            (std::vector<Tokens>{{64, 100257}}));
  // Zero threads is an error, not a request for a default.
  EXPECT_THROW(enc.encode_ordinary_batch(texts, 0), ValueError);
}

TEST(SpecialTokenRegex, MatchesTextsLiterallyLeftmostFirst) {
  const auto regex = _special_token_regex(SpecialSet{"a.b", "(x)", "\\", "<|endoftext|>"});
  // As regex syntax, "a.b" would match "axb" and "(x)" would match the bare "x"; taken literally,
  // neither occurs here.
  EXPECT_FALSE(regex->search("axb x \"(\""));
  // Both "(x)" and "a.b" occur; the one that starts further left wins.
  EXPECT_EQ(regex->search("zz(x) a.b"), "(x)");
  EXPECT_EQ(regex->search("1\\2"), "\\");
  // An unescaped "|" would mean alternatives, and the search would stop at "<" alone.
  EXPECT_EQ(regex->search("<|endoftext|>"), "<|endoftext|>");
}

TEST(SpecialTokenRegex, CacheKeepsTheMostRecentlyUsedSets) {
  const SpecialSet first{"<|first|>", "<|one|>"};
  const auto kept = _special_token_regex(first);
  // The same contents give the same compiled pattern.
  EXPECT_EQ(_special_token_regex(SpecialSet{"<|one|>", "<|first|>"}), kept);
  // With `first` these 127 sets make 128 entries, all of which the cache must hold.
  for (int i = 0; i < 127; ++i)
    _special_token_regex(SpecialSet{"<|other " + std::to_string(i) + "|>"});
  EXPECT_EQ(_special_token_regex(first), kept);  // used again: now the most recent
  // Another 127 sets push out older entries, but `first` was used just before them and stays. A
  // cache that dropped entries by age of insertion would lose it here.
  for (int i = 0; i < 127; ++i)
    _special_token_regex(SpecialSet{"<|more " + std::to_string(i) + "|>"});
  EXPECT_EQ(_special_token_regex(first), kept);
  // One more than before: 128 newer sets fill the cache by themselves. Together with the loops
  // above this fixes the capacity at exactly 128, so changing it means changing these counts.
  for (int i = 0; i < 128; ++i)
    _special_token_regex(SpecialSet{"<|last " + std::to_string(i) + "|>"});
  EXPECT_NE(_special_token_regex(first), kept);  // dropped and compiled anew
}

TEST(Encoding, ConstructionChecks) {
  RankTable ranks;
  // A token for every single byte means no piece can end in a part without an id.
  for (int b = 0; b < 256; ++b) ranks[std::string(1, static_cast<char>(b))] = static_cast<Rank>(b);
  ranks["ab"] = 256;
  const SpecialTokens special{{"<|endoftext|>", 300}};
  const std::string pattern(kGpt2Pattern);

  const Encoding small("small", pattern, ranks, special);
  EXPECT_EQ(small.max_token_value, 300u);
  // The second piece is " ab". No token joins the space to a letter, so the space stays alone as
  // its byte value, 32.
  EXPECT_EQ(small.encode("ab ab"), (Tokens{256, 32, 256}));
  // 0: no vocabulary-size test, even though 258 entries do not end at 300.
  EXPECT_NO_THROW(Encoding("zero", pattern, ranks, special, 0));
  // An explicit size must pass two tests. Here the count fails: 257 mergeable tokens and one
  // special make 258, not 300. In the next case the count is right, but the highest id is 300
  // where 257 is needed.
  EXPECT_THROW(Encoding("wrong size", pattern, ranks, special, 300), AssertionError);
  EXPECT_THROW(Encoding("wrong max", pattern, ranks, SpecialTokens{{"<|endoftext|>", 300}}, 258),
               AssertionError);
  EXPECT_NO_THROW(Encoding("exact", pattern, ranks, SpecialTokens{{"<|endoftext|>", 257}}, 258));
  EXPECT_THROW(Encoding("empty", pattern, RankTable{}, special), ValueError);
  const Encoding no_eot("no eot", pattern, ranks, SpecialTokens{});
  EXPECT_THROW(no_eot.eot_token(), KeyError);
  // Without special tokens the highest id comes from the ranks alone, here "ab" at 256.
  EXPECT_EQ(no_eot.max_token_value, 256u);
  EXPECT_TRUE(no_eot.special_tokens_set().empty());
}

// An encoding is built from a rank list as a rank file gives it: tokens in rank order (the
// core then decodes from the list itself), out of order, or with a token listed again, whose
// last rank counts as in the table the list stands for.
TEST(Encoding, BuiltFromRankLists) {
  const std::string pattern(kGpt2Pattern);
  // The single bytes come first, then `extra` in the order given. That order matters when a token
  // is listed twice, since the later row wins; reversing puts the extras in front.
  auto bytesList = [](std::vector<std::pair<std::string, Rank>> extra, bool reversed) {
    std::vector<std::pair<std::string, Rank>> all;
    for (int b = 0; b < 256; ++b) all.emplace_back(std::string(1, static_cast<char>(b)), b);
    all.insert(all.end(), extra.begin(), extra.end());
    if (reversed) std::reverse(all.begin(), all.end());
    RankList list;
    for (const auto& [bytes, rank] : all) list.add(bytes, rank);
    return list;
  };
  struct Case {
    const char* name;
    RankList list;
    Tokens ids;  // of "abc ab"
    Rank max_token_value;
    std::size_t tokens;  // distinct mergeable tokens
    Rank gone;           // a rank no token has any more (or kNone)
  } cases[] = {
      {"in rank order",
       bytesList({{"ab", 256}, {"abc", 257}}, false),
       {257, 32, 256},
       257,
       258,
       ByteRankMap::kNone},
      {"reversed",
       bytesList({{"ab", 256}, {"abc", 257}}, true),
       {257, 32, 256},
       257,
       258,
       ByteRankMap::kNone},
      // "abc" listed at 300 and then again at 257: 300 is no token, and not the highest id.
      {"repeated, the last rank wins",
       bytesList({{"ab", 256}, {"abc", 300}, {"abc", 257}}, false),
       {257, 32, 256},
       257,
       258,
       300},
      // "ab" first at 256 then at 258, so "abc" (257) is out of reach: a b c joins a+b first
      // only when "ab" ranks below "abc".
      {"repeated, a later rank changes the merge",
       bytesList({{"ab", 256}, {"abc", 257}, {"ab", 258}}, false),
       {257, 32, 258},
       258,
       258,
       256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table keeps one rank for each distinct token and serves as the reference for what the
    // list means.
    const RankTable table = c.list.table();
    const Encoding enc(c.name, pattern, c.list, SpecialTokens{});
    EXPECT_EQ(enc.max_token_value, c.max_token_value);
    EXPECT_EQ(enc._mergeable_ranks(), table);
    EXPECT_EQ(enc._mergeable_ranks().size(), c.tokens);
    // The same as the encoding built from the table.
    const Encoding fromTable(c.name, pattern, table, SpecialTokens{});
    // "abc ab" is cut into "abc" and " ab". "bc" is no token, so a+b is the only first join
    // whatever its rank, and ab+c then gives "abc"; the second piece ends as the space and "ab".
    EXPECT_EQ(enc.encode_ordinary("abc ab"), fromTable.encode_ordinary("abc ab"));
    EXPECT_EQ(enc.token_byte_values(), fromTable.token_byte_values());
    EXPECT_EQ(enc.decode_bytes(enc.encode_ordinary("abc ab")), "abc ab");
    EXPECT_EQ(enc.decode_single_token_bytes(97), "a");
    if (c.gone != ByteRankMap::kNone) {
      // The rank of an overridden row must not decode any more, although the list still contains
      // that row.
      EXPECT_THROW(enc.decode_single_token_bytes(c.gone), KeyError);
    }
    // The vocabulary-size test counts distinct tokens.
    if (c.max_token_value + 1 == c.tokens) {
      EXPECT_NO_THROW(
          Encoding("sized", pattern, c.list, SpecialTokens{}, static_cast<std::int64_t>(c.tokens)));
    }
  }
}

}  // namespace
}  // namespace ostrelle::tokenizer
