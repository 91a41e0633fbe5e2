// Hand-written cutters for the two known split patterns. Each cuts exactly where the regular
// expression, run by a backtracking engine that tries alternatives in order, would cut; the
// comments name the alternative each branch stands for. They work on the UTF-8 bytes with an
// ASCII fast path and the generated class table for other characters.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tokenizer/split_pattern.h"
#include "tokenizer/unicode_tables.h"
#include "tokenizer/utf8_reader.h"

namespace ostrelle::tokenizer {
namespace {

using unicode::CharClass;

constexpr std::uint8_t kOther = 0, kLetter = 1, kNumber = 2, kSpace = 3;

// Classes of the ASCII characters.
constexpr auto kAsciiClass = [] {
  struct Table {
    std::uint8_t v[128];
  } t{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      t.v[c] = kLetter;
    } else if (c >= '0' && c <= '9') {
      t.v[c] = kNumber;
    } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
      t.v[c] = kSpace;
    } else {
      t.v[c] = kOther;
    }
  }
  return t;
}();

struct Cls {
  std::uint8_t cls;
  unsigned len;
};

// The class and byte length of the character at s[i] (i < n). Ill-formed bytes count as
// one-byte characters of class other, so the cutters never loop or read out of bounds.
inline Cls classAt(const unsigned char* s, std::size_t i, std::size_t n) {
  const unsigned char b = s[i];
  if (b < 0x80) return {kAsciiClass.v[b], 1};
  // Three-byte characters (most Chinese and Japanese text) without the general decoder: with
  // these lead bytes every pair of continuation bytes is a well-formed character.
  if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
      (s[i + 2] & 0xC0) == 0x80) {
    const char32_t cp = (b & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
    return {static_cast<std::uint8_t>(unicode::charClass(cp)), 3};
  }
  const utf8::Char c = utf8::decode(s + i, s + n);
  return {static_cast<std::uint8_t>(unicode::charClass(c.cp)), c.len};
}

#if defined(__SSE2__)
// End of the run of ASCII letters at j, sixteen bytes at a time, stopping at the first byte
// that is no ASCII letter (non-ASCII bytes included) or where fewer than sixteen bytes remain.
inline std::size_t asciiLetterRunEnd(const unsigned char* s, std::size_t j, std::size_t n) {
  // (b | 0x20) - 'a' < 26, unsigned, by a signed comparison after moving 'a' to -128.
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i shift = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  while (j + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
    const __m128i t = _mm_add_epi8(_mm_or_si128(v, lower), shift);
    const unsigned letters = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(t, limit)));
    if (letters != 0xFFFF) return j + static_cast<unsigned>(__builtin_ctz(~letters));
    j += 16;
  }
  return j;
}
#endif

// End of the run of characters of class `cls` that starts at j.
inline std::size_t runEnd(const unsigned char* s, std::size_t j, std::size_t n, std::uint8_t cls) {
#if defined(__SSE2__)
  if (cls == kLetter) j = asciiLetterRunEnd(s, j, n);
#endif
  while (j < n) {
    const unsigned char b = s[j];
    if (b < 0x80) {
      if (kAsciiClass.v[b] != cls) break;
      ++j;
      continue;
    }
    const Cls c = classAt(s, j, n);
    if (c.cls != cls) break;
    j += c.len;
  }
  return j;
}

inline bool isLineBreak(unsigned char b) {
  return b == '\r' || b == '\n';
}

// The run of white space from i: where it ends, where its last character starts, how many
// characters it has, and where its last CR or LF is (npos if none).
struct SpaceRun {
  std::size_t end;
  std::size_t lastStart;
  std::size_t count;
  std::size_t lastLineBreak;
};

inline SpaceRun spaceRun(const unsigned char* s, std::size_t i, std::size_t n) {
  SpaceRun run{i, i, 0, static_cast<std::size_t>(-1)};
  while (run.end < n) {
    const Cls c = classAt(s, run.end, n);
    if (c.cls != kSpace) break;
    if (isLineBreak(s[run.end])) run.lastLineBreak = run.end;
    run.lastStart = run.end;
    run.end += c.len;
    ++run.count;
  }
  return run;
}

// `\s+(?!\S)|\s+` on a run of white space: the whole run at the end of the text or when it is
// one character long, else all but its last character (which goes with what follows).
inline std::size_t spaceRunPiece(const SpaceRun& run, std::size_t n) {
  if (run.end == n || run.count == 1) return run.end;
  return run.lastStart;
}

// Length of the contraction 's 't 're 've 'm 'll 'd at s[i] == '\'', or 0.
inline std::size_t contraction(const unsigned char* s, std::size_t i, std::size_t n) {
  if (i + 1 >= n) return 0;
  const unsigned char a = s[i + 1];
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  if (i + 2 >= n) return 0;
  const unsigned char b = s[i + 2];
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return 3;
  return 0;
}

// The same, letter case ignored as the engine folds case: besides ASCII case, 's' also
// matches U+017F LATIN SMALL LETTER LONG S (UTF-8 C5 BF).
inline std::size_t contractionCaseless(const unsigned char* s, std::size_t i, std::size_t n) {
  if (i + 1 >= n) return 0;
  const unsigned char a = s[i + 1] | 0x20;  // ASCII letters to lower case
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return 2;
  if (s[i + 1] == 0xC5 && i + 2 < n && s[i + 2] == 0xBF) return 3;
  if (i + 2 >= n || s[i + 1] >= 0x80 || s[i + 2] >= 0x80) return 0;
  const unsigned char b = s[i + 2] | 0x20;
  if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return 3;
  return 0;
}

// Cuts piece after piece with Cutter::pieceEnd(s, i, n), the end of the piece that starts at i.
template <class Cutter>
class PieceCutter : public Splitter {
 public:
  std::size_t find(std::string_view text, std::size_t from, Piece* out,
                   std::size_t max) const override {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t count = 0;
    std::size_t i = from;
    while (count < max && i < n) {
      const std::size_t end = Cutter::pieceEnd(s, i, n);
      out[count++] = {i, end};
      i = end;
    }
    return count;
  }
};

// 's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
class Gpt2Splitter final : public PieceCutter<Gpt2Splitter> {
 public:
  static std::size_t pieceEnd(const unsigned char* s, std::size_t i, std::size_t n) {
    if (s[i] == '\'') {
      if (const std::size_t k = contraction(s, i, n)) return i + k;
    }
    // ' ?\p{L}+', ' ?\p{N}+', ' ?[^\s\p{L}\p{N}]+' with the space
    if (s[i] == ' ' && i + 1 < n) {
      const Cls next = classAt(s, i + 1, n);
      if (next.cls != kSpace) return runEnd(s, i + 1 + next.len, n, next.cls);
    }
    // the same without the space
    const Cls c = classAt(s, i, n);
    if (c.cls != kSpace) return runEnd(s, i + c.len, n, c.cls);
    return spaceRunPiece(spaceRun(s, i, n), n);
  }
};

// (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}|
//  ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
class Cl100kSplitter final : public PieceCutter<Cl100kSplitter> {
 public:
  static std::size_t pieceEnd(const unsigned char* s, std::size_t i, std::size_t n) {
    const unsigned char b = s[i];
    if (b == '\'') {
      if (const std::size_t k = contractionCaseless(s, i, n)) return i + k;
    }
    const Cls c = classAt(s, i, n);
    // [^\r\n\p{L}\p{N}]?\p{L}+
    if (c.cls == kLetter) return runEnd(s, i + c.len, n, kLetter);
    if (c.cls != kNumber && !isLineBreak(b) && i + c.len < n) {
      const Cls next = classAt(s, i + c.len, n);
      if (next.cls == kLetter) return runEnd(s, i + c.len + next.len, n, kLetter);
    }
    // \p{N}{1,3}
    if (c.cls == kNumber) {
      std::size_t j = i + c.len;
      for (int k = 1; k < 3 && j < n; ++k) {
        const Cls d = classAt(s, j, n);
        if (d.cls != kNumber) break;
        j += d.len;
      }
      return j;
    }
    //  ?[^\s\p{L}\p{N}]+[\r\n]*
    std::size_t otherStart = n;
    if (c.cls == kOther) {
      otherStart = i;
    } else if (b == ' ' && i + 1 < n && classAt(s, i + 1, n).cls == kOther) {
      otherStart = i + 1;
    }
    if (otherStart < n) {
      std::size_t j = runEnd(s, otherStart, n, kOther);
      while (j < n && isLineBreak(s[j])) ++j;
      return j;
    }
    // White space: \s*[\r\n]+ ends after the run's last CR or LF; else \s+(?!\S) and \s+.
    const SpaceRun run = spaceRun(s, i, n);
    if (run.lastLineBreak != static_cast<std::size_t>(-1)) return run.lastLineBreak + 1;
    return spaceRunPiece(run, n);
  }
};

}  // namespace

std::unique_ptr<Splitter> makeGpt2Splitter() {
  return std::make_unique<Gpt2Splitter>();
}
std::unique_ptr<Splitter> makeCl100kSplitter() {
  return std::make_unique<Cl100kSplitter>();
}

}  // namespace ostrelle::tokenizer
