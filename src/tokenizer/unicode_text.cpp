/*
 * Checks text and converts it between UTF-16, UTF-8 and generalized UTF-8. The byte-walking
 * functions share one validator, scan, which judges a single sequence and says how far to advance.
 * By default it reports surrogates as a kind of their own; decode_utf8 asks for them to count as
 * ill-formed. Text has to pass classify_text before surrogate_fallback, which copies ill-formed
 * bytes through without complaint.
 */
#include "tokenizer/unicode_text.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tokenizer/errors.h"

namespace ostrelle::tokenizer {
namespace {

enum class Seq { ok, surrogate, ill_formed };

struct Scan {
  Seq kind;
  std::size_t length;  // for ill_formed: the length of the maximal subpart (at least 1)
};

// Whether a scan takes an encoded surrogate code point (ED A0..BF 80..BF) for a sequence.
enum class Surrogates {
  reported,    // Seq::surrogate, so that callers of generalized UTF-8 decide
  ill_formed,  // as in UTF-8 proper: ED admits only 80..9F after it
};

// Reads one sequence at `i`.
Scan scan(std::string_view s, std::size_t i, Surrogates surrogates = Surrogates::reported) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {Seq::ok, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  bool surrogate = false;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // The narrowed second-byte range shuts out overlong forms after E0 and F0, and code points
    // above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED && surrogates == Surrogates::ill_formed) {
      hi = 0x9F;
    } else if (b0 == 0xED) {
      // 80..9F is ordinary; A0..BF spells a surrogate code point.
      if (i + 1 < s.size()) {
        // This only peeks. A missing or wrong third byte still makes the loop below return
        // ill_formed, so ED A0 41 gives length 2, not a surrogate.
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        surrogate = b1 >= 0xA0 && b1 <= 0xBF;
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // 80..C1 and F5..FF cannot start a sequence, so the caller steps over one byte.
    return {Seq::ill_formed, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // k counts the bytes that fitted so far, lead included. E2 82 41 fails at k = 2, which leaves
    // 41 to be read as a character of its own.
    if (i + k >= s.size()) return {Seq::ill_formed, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) return {Seq::ill_formed, k};
  }
  return {surrogate ? Seq::surrogate : Seq::ok, need + 1};
}

// Valid only where scan has just reported a surrogate at i, since neither the lead byte nor the
// bounds are checked. ED A0 BD gives 0xD000 | 0x800 | 0x3D = D83D.
char32_t surrogate_at(std::string_view s, std::size_t i) {
  return 0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
         (static_cast<unsigned char>(s[i + 2]) & 0x3F);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string hex_byte(unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

}  // namespace

TextForm classify_text(std::string_view text) {
  TextForm form = TextForm::utf8;
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    // ASCII runs are the common case: eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // memcpy reads the word at any alignment.
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // Three-byte sequences without special cases (most CJK text): E1..EC and EE..EF, two at a
    // time where eight bytes remain (bytes 0 and 3 such leads, 1, 2, 4 and 5 continuations).
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      // On a little-endian machine byte 0 is the lowest byte of the word, so the mask tests bytes
      // 0 to 5 in order and ignores the last two.
      if (std::endian::native == std::endian::little &&
          (word & 0x0000C0C0F0C0C0F0ULL) == 0x00008080E08080E0ULL) {
        const auto low0 = static_cast<unsigned>(word & 0x0F);
        const auto low3 = static_cast<unsigned>(word >> 24 & 0x0F);
        // A low nibble of 0 or D means lead E0 or ED, whose second byte has a narrower range;
        // those go on to scan.
        if (low0 != 0 && low0 != 0x0D && low3 != 0 && low3 != 0x0D) {
          i += 6;
          continue;
        }
      }
    }
    if (i + 2 < n && p[i] >= 0xE1 && p[i] != 0xED && p[i] <= 0xEF && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    const Scan r = scan(text, i);
    if (r.kind == Seq::ill_formed)
      throw ValueError("text is not valid UTF-8: ill-formed byte sequence starting with " +
                       hex_byte(static_cast<unsigned char>(text[i])) + " at byte offset " +
                       std::to_string(i));
    // The loop continues after a surrogate, because ill-formed bytes further on must still throw.
    if (r.kind == Seq::surrogate) form = TextForm::surrogates;
    i += r.length;
  }
  return form;
}

std::string utf16_to_generalized_utf8(std::u16string_view text) {
  std::string out;
  // An estimate, not a bound: a unit can need three bytes, and the string then grows.
  out.reserve(text.size() * 3 / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step below keeps the
      // low half from being read again as a lone surrogate.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // lone surrogates come out as their three-byte sequences
    }
  }
  return out;
}

std::string surrogate_fallback(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Scan r = scan(text, i);
    if (r.kind != Seq::surrogate) {
      out.append(text.substr(i, r.length));
      i += r.length;
      continue;
    }
    const char32_t high = surrogate_at(text, i);
    // The value may itself be a low surrogate, which cannot open a pair and falls through to the
    // replacement.
    if (high <= 0xDBFF && i + 3 < text.size() && scan(text, i + 3).kind == Seq::surrogate) {
      const char32_t low = surrogate_at(text, i + 3);
      if (low >= 0xDC00) {
        append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
        continue;
      }
    }
    out.append(kReplacement);
    // Only this one surrogate is consumed, so the next can still open a pair: D83D D83D DE00
    // becomes U+FFFD followed by U+1F600.
    i += 3;
  }
  return out;
}

void raise_no_utf8_form(std::string_view text) {
  std::size_t i = 0, chars = 0;
  while (i < text.size()) {
    const Scan r = scan(text, i);
    if (r.kind == Seq::surrogate) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(surrogate_at(text, i)));
      throw EncodeError(std::string("text has no UTF-8 form: surrogate ") + buf +
                        " at character position " + std::to_string(chars));
    }
    i += r.length;
    // Counts sequences, not bytes, so the reported position is in code points.
    ++chars;
  }
  // Reached when no surrogate was found; throwing here keeps the promise of [[noreturn]].
  throw EncodeError("text has no UTF-8 form");
}

std::string decode_utf8(std::string_view bytes, DecodeErrors errors) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, done = 0;  // bytes[done, i) is well-formed and not yet copied
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    // An encoded surrogate fails at its second byte with length 1, and its two continuation bytes
    // then fail singly, so ED A0 80 yields three U+FFFD.
    const Scan r = scan(bytes, i, Surrogates::ill_formed);
    if (r.kind == Seq::ok) {
      i += r.length;
      continue;
    }
    const std::size_t bad = r.length;  // the maximal subpart
    if (errors == DecodeErrors::strict)
      throw DecodeError("bytes are not valid UTF-8: invalid byte " +
                        hex_byte(static_cast<unsigned char>(bytes[i])) + " at offset " +
                        std::to_string(i));
    // Well-formed stretches are copied whole, just before each replacement. For 41 E2 82 42 this
    // appends 41, then U+FFFD, and done moves to 42.
    out.append(bytes.substr(done, i - done));
    out.append(kReplacement);
    i += bad;
    done = i;
  }
  // Copies what follows the last bad sequence, or the entire input if there was none.
  out.append(bytes.substr(done));
  return out;
}

}  // namespace ostrelle::tokenizer
