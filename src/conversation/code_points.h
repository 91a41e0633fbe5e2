#pragma once
// Stepping through UTF-8 text by Unicode code points, never splitting one.

#include <cstddef>
#include <string_view>

namespace ostrelle {

// Bytes of the code point at the front of `text` (0 for empty text). A stray byte that
// starts no well-formed sequence counts as one.
inline std::size_t firstCodePointSize(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t size = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 1;
  if (size > text.size()) return 1;
  for (std::size_t i = 1; i < size; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  return size;
}

// Whether `text` holds at least `count` code points; reads no further than needed.
inline bool hasAtLeastCodePoints(std::string_view text, std::size_t count) {
  for (; count > 0; --count) {
    if (text.empty()) return false;
    text.remove_prefix(firstCodePointSize(text));
  }
  return true;
}

}  // namespace ostrelle
