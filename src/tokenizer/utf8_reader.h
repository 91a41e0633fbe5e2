#pragma once
// Reading UTF-8 one character at a time, for the cutters and the core. Internal header.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrelle::tokenizer::utf8 {

// A code point and the number of bytes it takes.
struct Char {
  char32_t cp;
  unsigned len;
};

// A value outside the code space, given for a byte that does not start a well-formed sequence.
inline constexpr char32_t kInvalid = 0x110000;

// Decodes the character at `p` (p < end). A byte that does not begin a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) reads as kInvalid, length 1.
inline Char decode(const unsigned char* p, const unsigned char* end) {
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const std::ptrdiff_t avail = end - p;
  auto cont = [&](std::ptrdiff_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      const char32_t cp = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const char32_t cp =
          ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
  }
  return {kInvalid, 1};
}

// The length of the longest well-formed UTF-8 prefix of `bytes`.
inline std::size_t validPrefix(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = begin + bytes.size();
  const auto* p = begin;
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const Char c = decode(p, end);
    if (c.cp == kInvalid) break;
    p += c.len;
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace ostrelle::tokenizer::utf8
