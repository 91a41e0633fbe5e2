/*
 * Supplies the tokenizer tests with file contents, loaded on first request and kept for the rest
 * of the run, and with random UTF-8 text drawn from the caller's generator. The two loaders return
 * references into function-local static maps, each behind its own mutex, so a file that has loaded
 * is not read again. The random text picks a pool for each draw and sends single code points
 * through one UTF-8 writer. That writer does not check for surrogates, so whoever picks the code
 * points must leave them out.
 */
#include "core_test_data.h"

#include <map>
#include <mutex>
#include <vector>

#include "test_support.h"
#include "tokenizer/load.h"

namespace ostrelle::test {

// The reference outlives the lock: std::map never moves its nodes, so tables added later leave
// earlier ones in place, and nothing here erases or changes an entry.
const tokenizer::RankTable& rankTable(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, tokenizer::RankTable, std::less<>> tables;
  std::lock_guard lock(mutex);
  auto it = tables.find(name);
  if (it == tables.end()) {
    const std::string file = std::string(name) + ".tiktoken";
    // Parsing runs before the entry is made, so an exception leaves no half-filled table behind
    // and the next call tries again.
    it = tables.emplace(name, tokenizer::parse_tiktoken_bpe(readFile(encodingsDir() / file))).first;
  }
  return it->second;
}

const std::string& corpusText(std::string_view file) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> files;
  std::lock_guard lock(mutex);
  auto it = files.find(file);
  if (it == files.end()) it = files.emplace(file, readFile(corpusDir() / std::string(file))).first;
  return it->second;
}

// The ids have a gap: 100276 follows 100260, so the highest id plus one (100277) exceeds the
// number of tokens.
tokenizer::SpecialTokens cl100kSpecials() {
  return {{"<|endoftext|>", 100257},
          {"<|fim_prefix|>", 100258},
          {"<|fim_middle|>", 100259},
          {"<|fim_suffix|>", 100260},
          {"<|endofprompt|>", 100276}};
}

// The lead byte carries the top bits and each following byte six more: U+3042 gives 0xE0|3,
// 0x80|1, 0x80|2, that is E3 81 82.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// One or two characters of every general category (Cs has no UTF-8 form).
constexpr char32_t kCategorySamples[] = {
    U'A',   U'Z',   U'a',   U'z',   0x01C5,  0x1F88,                                 // Lu Ll Lt
    0x02B0, 0x3005, 0x3042, 0x4E00, 0x05D0,                                          // Lm Lo
    0x0300, 0x0903, 0x20DD,                                                          // Mn Mc Me
    U'7',   0x0663, 0x216B, 0x00B2, 0x2460,                                          // Nd Nl No
    U'_',   U'-',   U'(',   U')',   0x00AB,  0x00BB,  U'!',   U'.',   U'"', 0x3002,  // P*
    U'+',   U'$',   U'^',   0x00A9, 0x1F600,                                         // S*
    0x0001, 0x007F, 0x200B, 0xFEFF, 0xE000,  0xF0000, 0x0378, 0xFFFF,                // Cc Cf Co Cn
};

// Every White_Space character, and characters easily taken for white space: U+180E (white
// space before Unicode 6.3), zero-width space and no-break, the ASCII separators.
constexpr char32_t kSpaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                0x3000, 0x180E, 0x200B, 0xFEFF, 0x1C,   0x1D,   0x1E,   0x1F};

// Digits and other numbers of several scripts, and letters outside the BMP.
constexpr char32_t kNumbersAndFar[] = {0x0660,  0x0669,  0x06F5,  0x0966,   0x09E7,  0x0E51,
                                       0xFF10,  0xFF19,  0x1D7CE, 0x1D7FF,  0x10400, 0x1D400,
                                       0x20000, 0x2F800, 0x1F44D, 0x10FFFD, 0x104A0, 0x11066};

// U+017F, the long s, equals "s" when case is ignored under Unicode rules. The last five entries
// are no complete endings, though the next draw may complete one.
constexpr std::string_view kEndings[] = {"'s",      "'S", "'t", "'T",  "'re", "'RE", "'rE", "'ve",
                                         "'Ve",     "'m", "'M", "'ll", "'LL", "'lL", "'d",  "'D",
                                         "'\u017f", "'",  "''", "'x",  "'r",  "'l"};

// The last entry lacks its closing "|>", so it must stay ordinary text.
constexpr std::string_view kSpecialTexts[] = {"<|endoftext|>",  "<|fim_prefix|>",  "<|fim_middle|>",
                                              "<|fim_suffix|>", "<|endofprompt|>", "<|endoftext"};

constexpr std::string_view kBreaks[] = {"\r",  "\n",  "\r\n", "\n\n",   "\r\r\n",
                                        " \n", "\n ", "\t\n", " \r\n ", "\u3000\n"};

}  // namespace

// `chars` counts draws: one from the string pools can add several characters.
std::string randomUnicode(std::mt19937& rng, std::size_t chars) {
  std::string out;
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (std::size_t i = 0; i < chars; ++i) {
    // Cases 0 to 7 each take one draw in ten, the default two.
    switch (pick(10)) {
      case 0:
        appendUtf8(out, kCategorySamples[pick(std::size(kCategorySamples))]);
        break;
      case 1:
        appendUtf8(out, kSpaces[pick(std::size(kSpaces))]);
        break;
      case 2:
        out += kBreaks[pick(std::size(kBreaks))];
        break;
      case 3:
        out += kEndings[pick(std::size(kEndings))];
        break;
      case 4:
        appendUtf8(out, kNumbersAndFar[pick(std::size(kNumbersAndFar))]);
        break;
      case 5: {  // any code point but a surrogate
        // Draws from the 0x10F800 values that remain without surrogates, then shifts the upper
        // part over the gap: 0xD800 becomes 0xE000 and 0x10F7FF becomes 0x10FFFF.
        char32_t cp = static_cast<char32_t>(pick(0x110000 - 0x800));
        if (cp >= 0xD800) cp += 0x800;
        appendUtf8(out, cp);
        break;
      }
      case 6:
        out += ' ';
        break;
      case 7:
        out += kSpecialTexts[pick(std::size(kSpecialTexts))];
        break;
      default:  // ASCII printable, where most text lives
        out += static_cast<char>(0x20 + pick(95));
        break;
    }
  }
  return out;
}

}  // namespace ostrelle::test
