// Text forms: UTF-8 checks, UTF-16 input, the surrogate fallback and decoding policies.

#include "tokenizer/unicode_text.h"

#include <gtest/gtest.h>

#include "tokenizer/errors.h"

namespace ostrelle::tokenizer {
namespace {

// A surrogate spelled as three bytes is reported as a form of its own and does not throw. It
// shares the lead byte ED with ordinary characters, so the second byte decides: ED 9F BF is U+D7FF
// and plain utf8, while ED A0 80 is U+D800.
TEST(UnicodeText, ClassifiesWellFormedAndSurrogateSpellingText) {
  struct Case {
    std::string text;
    TextForm form;
  } cases[] = {
      {"", TextForm::utf8},
      {"plain ascii", TextForm::utf8},
      {"caf\xC3\xA9 \xE3\x81\x82 \xF0\x9F\x98\x80", TextForm::utf8},
      {"\xED\x9F\xBF", TextForm::utf8},                   // U+D7FF, just below the surrogates
      {"a\xED\xA0\x80", TextForm::surrogates},            // U+D800
      {"\xED\xBF\xBFz", TextForm::surrogates},            // U+DFFF
      {"eight by\xED\xA0\x80tes", TextForm::surrogates},  // after a word-sized ASCII run
      {"long ascii run \xE3\x81\x82\xE3\x81\x84 then more ascii", TextForm::utf8},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_text(c.text), c.form) << c.text;
}

TEST(UnicodeText, RejectsOtherIllFormedUtf8AsValueError) {
  // Among these are overlong forms (C0 AF would spell 2F, a slash), a value above U+10FFFF (F4 90
  // 80 80), sequences cut short by the end, and a stray continuation byte right after sixteen
  // ASCII bytes, where a check that skips ASCII in blocks has to stop in time.
  for (const std::string bad :
       {"\xFF", "a\x80", "\xC0\xAF", "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xE3\x81", "\xF0\x9F\x98",
        "0123456789abcdef\x80", "\xE3\x81\x41", "\xEF\xBF"}) {
    // Handlers are tried in order, so EncodeError has to come before ValueError: if it is a kind
    // of ValueError, the later handler would take it and hide the difference. An exception of
    // another type leaves the test body and fails the test.
    try {
      classify_text(bad);
      ADD_FAILURE() << "accepted ill-formed text";
    } catch (const EncodeError&) {
      ADD_FAILURE() << "ill-formed text is not a surrogate problem";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("not valid UTF-8"), std::string::npos);
    }
  }
}

// Runs of three-byte characters are checked two at a time: a special sequence must be seen
// wherever it falls in the run, at either place of a pair and near the end.
TEST(UnicodeText, ChecksEverySequenceInARunOfThreeByteCharacters) {
  // ill_formed has no TextForm to compare with; it stands for a ValueError.
  enum Want { utf8, surrogates, ill_formed };
  const struct {
    const char* bytes;
    Want want;
  } sequences[] = {
      {"\xE0\xA0\x80", utf8},       {"\xE0\x80\x80", ill_formed},  // overlong below U+0800
      {"\xED\x9F\xBF", utf8},       {"\xED\xA0\x80", surrogates},  // U+D800
      {"\xEF\xBF\xBF", utf8},       {"\xE3\x81\x41", ill_formed},  // not a continuation
      {"\xE3\xC1\x82", ill_formed}, {"\xE3\x81", ill_formed},      // cut short
  };
  const std::string run = "\xE3\x81\x82\xE3\x81\x84\xE4\xB8\x80\xE3\x81\x86";  // four characters
  for (const auto& seq : sequences) {
    // Zero, one or two ASCII bytes in front shift the run against any fixed block or word
    // boundary.
    for (const std::string lead : {"", "a", "ab"}) {
      // Counted in characters, so 3 * at always cuts between two of them. An even place puts the
      // sequence first in a pair, an odd one second. At 4 nothing follows it, so the two bytes E3
      // 81 are cut by the end of the text; at the other places they are cut by the next lead byte.
      for (std::size_t at = 0; at <= 4; ++at) {
        const std::string text = lead + run.substr(0, 3 * at) + seq.bytes + run.substr(3 * at);
        SCOPED_TRACE(testing::Message() << "sequence " << seq.bytes << " after " << at
                                        << " characters, " << lead.size() << " ASCII before");
        if (seq.want == ill_formed) {
          EXPECT_THROW(classify_text(text), ValueError);
        } else {
          EXPECT_EQ(classify_text(text), seq.want == utf8 ? TextForm::utf8 : TextForm::surrogates);
        }
      }
    }
  }
}

// A high surrogate joins only with a low one directly after it; each one left over becomes one
// U+FFFD.
TEST(UnicodeText, SurrogateFallbackJoinsPairsAndReplacesLoneSurrogates) {
  const std::string high = "\xED\xA0\xBD";  // U+D83D
  const std::string low = "\xED\xB8\x80";   // U+DE00
  // The pair joins as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, so six bytes become four.
  const std::string grin = "\xF0\x9F\x98\x80", fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"no surrogates \xC3\xA9", "no surrogates \xC3\xA9"},
      {"a" + high + "b", "a" + fffd + "b"},
      {"a" + low, "a" + fffd},
      {high + low, grin},
      {low + high, fffd + fffd},
      {high + high + low, fffd + grin},
      {high + low + low, grin + fffd},
  };
  // In high + high + low the first high is followed by no low and is replaced, yet the second must
  // still find its partner.
  for (const auto& c : cases) EXPECT_EQ(surrogate_fallback(c.in), c.out);
}

TEST(UnicodeText, Utf16InputKeepsPairsAndSpellsLoneSurrogates) {
  EXPECT_EQ(utf16_to_generalized_utf8(u"a\xD83D\xDE00"), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_generalized_utf8(u"\x00E9\x3042"), "\xC3\xA9\xE3\x81\x82");
  EXPECT_EQ(utf16_to_generalized_utf8(u"\xD800x"), "\xED\xA0\x80x");
  // Low before high is no pair, so both keep their three-byte spelling, in their order.
  EXPECT_EQ(utf16_to_generalized_utf8(u"\xDC00\xD800"), "\xED\xB0\x80\xED\xA0\x80");
}

TEST(UnicodeText, ReplaceDecodingSubstitutesMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    // In the first row the subparts are F1 80 80, then E1 80, then C2, giving three replacements
    // before the b; 80 and BF before the d start nothing and count one each.
    std::string in, out;
  } cases[] = {
      // The example of the Unicode Standard (U+FFFD substitution of maximal subparts).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},   // a surrogate spelled in UTF-8 is ill-formed
      {"ok\xF0\x9F\x98", "ok" + r},  // cut short at the end
      {"\xE3\x81\x82\xFF", "\xE3\x81\x82" + r},
      {"fine \xC3\xA9", "fine \xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.in, DecodeErrors::replace), c.out);
}

// Each maximal subpart (the longest start of a well-formed sequence, or else one byte) is one
// U+FFFD; the byte that ends a subpart is read again as the start of the next sequence.
TEST(UnicodeText, ReplaceDecodingOfEachKindOfIllFormedSequence) {
  const std::string r = "\xEF\xBF\xBD";
  // Some literals are split before a letter because a \x escape takes every hex digit that
  // follows: "\xC3A" would be one escape.
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"two-byte cut at the end", "\xC3", r},
      {"two-byte cut by ASCII",
       "\xC3"
       "A",
       r + "A"},
      {"three-byte cut after one byte",
       "\xE3"
       "A",
       r + "A"},
      {"three-byte cut after two bytes",
       "\xE3\x81"
       "A",
       r + "A"},
      {"three-byte cut at the end", "\xE3\x81", r},
      {"three-byte cut by a lead byte", "\xE3\x81\xE3\x81\x82", r + "\xE3\x81\x82"},
      {"four-byte cut after three bytes",
       "\xF0\x9F\x98"
       "A",
       r + "A"},
      {"four-byte cut after two bytes", "\xF0\x9F", r},
      {"four-byte cut after one byte",
       "\xF4"
       "A",
       r + "A"},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong two-byte, highest", "\xC1\xBF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"overlong three-byte, highest", "\xE0\x9F\xBF", r + r + r},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"surrogate start then ASCII",
       "\xED\xA0"
       "A",
       r + r + "A"},
      {"surrogate start at the end", "\xED\xBF", r + r},
      {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lead byte F5", "\xF5\x80\x80\x80", r + r + r + r},
      {"five-byte form", "\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"bytes FE and FF", "\xFE\xFF", r + r},
      {"lone continuation byte",
       "A\x80"
       "B",
       "A" + r + "B"},
      {"run of continuation bytes", "\x80\xBF\xBF", r + r + r},
      {"continuation byte after a whole character", "\xC3\xA9\xA9", "\xC3\xA9" + r},
  };
  // The allowed range of the second byte sets the count: F0 9F starts a character, so the cut pair
  // is one replacement, but F0 8F cannot, so F0 8F BF BF gives four.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.in, DecodeErrors::replace), c.out) << c.what;
    // Output equal to input marks a well-formed row, here only ED 9F BF; every other row must also
    // make strict decoding throw.
    if (c.out != c.in) {
      EXPECT_THROW(decode_utf8(c.in, DecodeErrors::strict), DecodeError) << c.what;
    }
  }
}

TEST(UnicodeText, StrictDecodingFailsOnIllFormedBytes) {
  EXPECT_EQ(decode_utf8("caf\xC3\xA9", DecodeErrors::strict), "caf\xC3\xA9");
  // A good start does not help: "ok" before the cut sequence still throws. The surrogate ED A0 80,
  // which classify_text accepts as a form, is refused here.
  for (const std::string bad : {"\xFF", "ok\xF0\x9F\x98", "\xED\xA0\x80", "\xC0\xAF"})
    EXPECT_THROW(decode_utf8(bad, DecodeErrors::strict), DecodeError);
}

}  // namespace
}  // namespace ostrelle::tokenizer
