#pragma once
// Chunks of a reply stream whose text was cut between the two UTF-16 halves of one
// character: a service that counts text in UTF-16 units may send an emoji as a lone
// "\ud83d" at the end of one chunk and "\ude00" at the start of the next. Neither chunk is
// JSON that a strict reader takes; joined, both are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelle::chat {

// A lone surrogate escape in JSON text.
struct LoneSurrogate {
  std::size_t offset;  // of the backslash
  std::uint16_t unit;  // 0xD800..0xDFFF
  bool starts_string;  // right after the string's opening quote
  bool ends_string;    // right before its closing quote
};

// Every "\uXXXX" escape inside a JSON string of `json` whose unit is a surrogate without its
// other half right beside it, in order. Text outside strings is passed over.
std::vector<LoneSurrogate> loneSurrogates(std::string_view json);

// Mends the chunks of one stream, in order. A chunk whose last lone surrogate is a high one
// ending a string is held back until the next chunk: if that one's first lone surrogate is a
// low one starting a string, the low half moves over to complete the pair. Every other lone
// surrogate becomes "\ufffd" (U+FFFD), so each chunk given back holds none.
class SurrogateJoiner {
 public:
  // The chunks ready to be read now: none (this one is held), one or two.
  std::vector<std::string> push(std::string chunk);
  // At the stream's end: the chunk still held, if any, its high half made U+FFFD.
  std::optional<std::string> finish();

 private:
  std::optional<std::string> held_;
  std::size_t held_offset_ = 0;  // of the high half's escape in held_
};

}  // namespace ostrelle::chat
