/*
 * Finds surrogate escapes that lack their other half, and uses that scan to repair chunks one
 * after another. Each pushed chunk is scanned once: its first finding settles the chunk held from
 * the push before, and its last decides whether the chunk itself is held. Edits are made at byte
 * offsets in the JSON text. Chunks leave in the order they came, and finish() must follow the last
 * push.
 */
#include "chat/surrogate_joiner.h"

namespace ostrelle::chat {
namespace {

constexpr std::size_t kEscapeLength = 6;  // \uXXXX
constexpr std::string_view kReplacement = "\\ufffd";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHigh(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLow(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct Escape {
  std::size_t offset;
  std::uint16_t unit;
  bool starts_string;
  bool ends_string;
};

}  // namespace

std::vector<LoneSurrogate> loneSurrogates(std::string_view json) {
  std::vector<Escape> escapes;
  bool in_string = false;
  std::size_t string_start = 0;  // the first character after the opening quote
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
        string_start = i + 1;
      }
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= json.size()) {
      ++i;
      continue;
    }
    if (json[i + 1] != 'u' || i + kEscapeLength > json.size()) {
      i += 2;
      continue;
    }
    int unit = 0;
    bool hex = true;
    for (std::size_t k = 2; k < kEscapeLength && hex; ++k) {
      const int digit = hexValue(json[i + k]);
      hex = digit >= 0;
      unit = unit * 16 + digit;
    }
    if (hex)
      escapes.push_back({i, static_cast<std::uint16_t>(unit), i == string_start,
                         i + kEscapeLength < json.size() && json[i + kEscapeLength] == '"'});
    i += hex ? kEscapeLength : 2;
  }
  std::vector<LoneSurrogate> lone;
  for (std::size_t k = 0; k < escapes.size(); ++k) {
    const Escape& e = escapes[k];
    if (!isHigh(e.unit) && !isLow(e.unit)) continue;
    const bool paired_after = isHigh(e.unit) && k + 1 < escapes.size() &&
                              escapes[k + 1].offset == e.offset + kEscapeLength &&
                              isLow(escapes[k + 1].unit);
    const bool paired_before = isLow(e.unit) && k > 0 &&
                               escapes[k - 1].offset + kEscapeLength == e.offset &&
                               isHigh(escapes[k - 1].unit);
    if (paired_after) {
      ++k;  // the pair's low half
      continue;
    }
    if (!paired_before) lone.push_back({e.offset, e.unit, e.starts_string, e.ends_string});
  }
  return lone;
}

std::vector<std::string> SurrogateJoiner::push(std::string chunk) {
  std::vector<std::string> ready;
  std::vector<LoneSurrogate> lone = loneSurrogates(chunk);
  std::size_t first = 0;
  // The held chunk goes out now in either case, ahead of this one. The low half is copied into it
  // before the erase, while its offset in `chunk` still holds.
  if (held_) {
    if (!lone.empty() && isLow(lone.front().unit) && lone.front().starts_string) {
      held_->insert(held_offset_ + kEscapeLength, chunk, lone.front().offset, kEscapeLength);
      chunk.erase(lone.front().offset, kEscapeLength);
      first = 1;
    } else {
      held_->replace(held_offset_, kEscapeLength, kReplacement);
    }
    ready.push_back(std::move(*held_));
    held_.reset();
  }
  // The scan ran before the erase, so later offsets lie 6 too far: an escape found at 20 is now at
  // 14.
  const std::size_t shift = first == 1 ? kEscapeLength : 0;  // the low half taken out
  for (std::size_t k = first; k < lone.size(); ++k) {
    const LoneSurrogate& s = lone[k];
    const std::size_t at = s.offset - shift;
    if (k + 1 == lone.size() && isHigh(s.unit) && s.ends_string) {
      held_offset_ = at;
    } else {
      chunk.replace(at, kEscapeLength, kReplacement);  // same length: later offsets stand
    }
  }
  // Holds just when the loop has set held_offset_, which already counts in the shortened chunk.
  const bool hold =
      !lone.empty() && lone.size() > first && isHigh(lone.back().unit) && lone.back().ends_string;
  if (hold) {
    held_ = std::move(chunk);
  } else {
    ready.push_back(std::move(chunk));
  }
  return ready;
}

std::optional<std::string> SurrogateJoiner::finish() {
  if (!held_) return std::nullopt;
  held_->replace(held_offset_, kEscapeLength, kReplacement);
  std::optional<std::string> last = std::move(held_);
  // A moved-from optional still counts as set; without the reset a second call would give a chunk
  // again.
  held_.reset();
  return last;
}

}  // namespace ostrelle::chat
