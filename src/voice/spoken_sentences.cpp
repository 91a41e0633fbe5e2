/*
 * Turns streamed reply text into sentences fit to be spoken. Each chunk passes through two
 * buffers: raw_ holds text not yet cleared of face symbols, pending_ holds cleared text not yet
 * cut. add() moves what is certain from one to the other and returns the sentences that are surely
 * complete; finish() flushes both at the end of the reply.
 */
#include "voice/spoken_sentences.h"

#include <array>
#include <cstdint>

namespace ostrelle::voice {
namespace {

// The code point at `at` of valid UTF-8 and its length; a stray byte counts as itself.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80         ? 1
                       : byte >> 5 == 0x6  ? 2
                       : byte >> 4 == 0xE  ? 3
                       : byte >> 3 == 0x1E ? 4
                                           : 1;
  if (at + length > text.size()) length = 1;
  if (length == 1) return {byte, 1};
  // Keeps the payload bits of the lead byte, then adds six bits per following byte: E3 80 82 gives
  // 3, then 0xC0, then 0x3002, the ideographic full stop.
  char32_t value = byte & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i)
    value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return {value, length};
}

// The ASCII full stop is not among these, so "3.5" stays in one piece.
bool endsSentence(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'!' || c == U'?' || c == U'…' ||
         c == U'\n' || c == U'．';
}

bool closesSentence(char32_t c) {
  constexpr std::array closers{U'」', U'』', U'）', U')', U'"', U'”', U'’', U'】', U'〉', U'》'};
  for (const char32_t closer : closers)
    if (c == closer) return true;
  return false;
}

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  constexpr std::string_view kIdeographicSpace = "\u3000";
  while (text.starts_with(kIdeographicSpace)) text.remove_prefix(kIdeographicSpace.size());
  while (text.ends_with(kIdeographicSpace)) text.remove_suffix(kIdeographicSpace.size());
  return std::string(text);
}

}  // namespace

// Tells words from bare punctuation: one letter, digit, kana, kanji or hangul is enough, while
// "……" or "！？" has none and is not sent for synthesis.
bool hasSpeakableText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = codePointAt(text, at);
    at += length;
    if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))
      return true;
    if (c >= 0x3040 && c <= 0x30FF) return true;  // kana
    if (c >= 0x3400 && c <= 0x9FFF) return true;  // kanji
    if (c >= 0xFF10 && c <= 0xFF5A) return true;  // full-width letters and digits
    if (c >= 0xFF66 && c <= 0xFF9D) return true;  // half-width kana
    if (c >= 0xAC00 && c <= 0xD7A3) return true;  // hangul
    if (c >= 0xC0 && c < 0x2000 && c != 0xD7 && c != 0xF7) return true;  // other letters
  }
  return false;
}

SpokenSentences::SpokenSentences(FaceSymbols face_symbols)
    : face_symbols_(std::move(face_symbols)) {}

// With a symbol "(^^)" and the chunk "hi(^", "hi" moves on to pending_ and "(^" stays in raw_; a
// next chunk "^)" completes the symbol, which is then removed.
std::vector<std::string> SpokenSentences::add(std::string_view text) {
  raw_ += text;
  // Face symbols go before cutting, so that one holding 「！」 cuts nothing. A tail that may
  // still grow into a symbol waits for the next chunk.
  std::size_t at = 0;
  while (at < raw_.size()) {
    bool removed = false, maybe = false;
    const std::string_view rest = std::string_view(raw_).substr(at);
    for (const auto& [symbol, id] : face_symbols_) {
      if (symbol.empty()) continue;
      if (rest.starts_with(symbol)) {
        raw_.erase(at, symbol.size());
        removed = true;
        break;
      }
      if (rest.size() < symbol.size() && std::string_view(symbol).starts_with(rest)) maybe = true;
    }
    // The position stays put after a removal, since another symbol may now begin right there.
    if (removed) continue;
    if (maybe) break;
    at += codePointAt(raw_, at).second;
  }
  pending_ += raw_.substr(0, at);
  raw_.erase(0, at);
  return take(false);
}

// No more text can come, so a tail that only began like a symbol is ordinary text after all.
std::vector<std::string> SpokenSentences::finish() {
  pending_ += raw_;
  raw_.clear();
  return take(true);
}

// Cuts pending_ after each run of enders and closers: "はい！？」次" gives "はい！？」" and keeps "次". With
// `all` set, the rest is given out too, ended or not.
std::vector<std::string> SpokenSentences::take(bool all) {
  std::vector<std::string> sentences;
  std::size_t start = 0, at = 0;
  while (at < pending_.size()) {
    auto [c, length] = codePointAt(pending_, at);
    at += length;
    if (!endsSentence(c)) continue;
    // The run of enders and the closers after it belong to the sentence. One that reaches
    // the end of what came may still go on ("！" then "？"): it waits.
    bool open = true;
    while (at < pending_.size()) {
      std::tie(c, length) = codePointAt(pending_, at);
      if (!endsSentence(c) && !closesSentence(c)) {
        open = false;
        break;
      }
      at += length;
    }
    if (open && !all) {
      // `start` still marks the beginning of this sentence, so the erase at the end keeps it whole
      // for the next call.
      at = pending_.size();
      break;
    }
    std::string sentence = trimmed(std::string_view(pending_).substr(start, at - start));
    if (hasSpeakableText(sentence)) sentences.push_back(std::move(sentence));
    // Moves on even when the piece had nothing to speak, so that bare punctuation is discarded and
    // not joined to the next sentence.
    start = at;
  }
  if (all && start < pending_.size()) {
    std::string sentence = trimmed(std::string_view(pending_).substr(start));
    if (hasSpeakableText(sentence)) sentences.push_back(std::move(sentence));
    start = pending_.size();
  }
  pending_.erase(0, start);
  return sentences;
}

}  // namespace ostrelle::voice
