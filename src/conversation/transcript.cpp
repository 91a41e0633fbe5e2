/*
 * Turns a stored message log into readable lines, then picks a title or a search hit from them.
 * readableTranscript sets the speaker of a message by its role and by whether it holds a status
 * block; the other two functions work on its result, not on the log. Events are named by comparing
 * plain strings, so the status block must be cut from the messages and from the ghost's prompts in
 * the same way.
 */
#include "conversation/transcript.h"

#include <utility>

namespace ostrelle {
namespace {

std::string withoutFaceSymbols(std::string text, const FaceSymbols& face_symbols) {
  for (const auto& [symbol, surface_id] : face_symbols) {
    // An empty symbol would be found at `at` again and again while erase removed nothing, so the
    // loop would not end.
    if (symbol.empty()) continue;
    for (std::size_t at = text.find(symbol); at != std::string::npos; at = text.find(symbol, at))
      text.erase(at, symbol.size());
  }
  return text;
}

std::string firstLine(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) return {};
  // With no further newline the count is larger than what is left, and substr stops at the end of
  // the text. For " \nHi\nyou" start is 2 and the newline is at 4, which gives "Hi".
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

std::vector<TranscriptLine> readableTranscript(const MessageList& log, const Ghost& ghost) {
  const auto promptOf = [](const ChatMessage& message) {
    std::string text = message.find("content") ? *message.find("content") : std::string();
    if (const auto block = findStatusBlock(text)) text.erase(block->offset);
    return text;
  };
  const std::pair<std::string, TranscriptLine::EventKind> events[] = {
      {promptOf(ghost.OnBoot()), TranscriptLine::EventKind::Boot},
      {promptOf(ghost.OnClicked()), TranscriptLine::EventKind::Poke},
      {promptOf(ghost.OnInterval()), TranscriptLine::EventKind::Interval},
  };
  std::vector<TranscriptLine> lines;
  for (std::size_t i = 1; i < log.size(); ++i) {
    const std::string* role = log[i].find("role");
    const std::string* content = log[i].find("content");
    TranscriptLine line;
    line.text = content ? *content : std::string();
    if (role && *role == "assistant") {
      line.speaker = TranscriptLine::Speaker::Ghost;
      line.text = withoutFaceSymbols(std::move(line.text), ghost.face_symbols());
    } else if (role && *role == "user") {
      line.speaker = TranscriptLine::Speaker::User;
      if (const auto block = findStatusBlock(line.text)) {
        line.text.erase(block->offset);
        line.status_folded = true;
        line.speaker = TranscriptLine::Speaker::Event;
        line.event = TranscriptLine::EventKind::Other;
        for (const auto& [prompt, kind] : events)
          if (line.text == prompt) line.event = kind;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string transcriptTitle(const std::vector<TranscriptLine>& lines) {
  using Speaker = TranscriptLine::Speaker;
  for (const TranscriptLine& line : lines)
    if (line.speaker == Speaker::User && !firstLine(line.text).empty()) return firstLine(line.text);
  // The greeting is what every conversation shares: a reply to anything else names it better.
  bool after_boot = false;
  std::string greeting;
  for (const TranscriptLine& line : lines) {
    // A later poke or interval clears the flag: after Boot, "Hello", Poke, "Ouch" the title is
    // "Ouch", not "Hello".
    if (line.speaker == Speaker::Event) after_boot = line.event == TranscriptLine::EventKind::Boot;
    if (line.speaker != Speaker::Ghost || firstLine(line.text).empty()) continue;
    if (!after_boot) return firstLine(line.text);
    if (greeting.empty()) greeting = firstLine(line.text);
  }
  if (!greeting.empty()) return greeting;
  // Reached when no user or ghost line has text, so what can still match is a line of speaker
  // Other.
  for (const TranscriptLine& line : lines)
    if (line.speaker != Speaker::Event && !firstLine(line.text).empty())
      return firstLine(line.text);
  return {};
}

std::optional<std::string> matchingLine(const std::vector<TranscriptLine>& lines,
                                        const std::string& word) {
  // Replaces byte for byte, so a position found in the folded text is valid in the original as
  // well.
  const auto folded = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string wanted = folded(word);
  if (wanted.empty()) return std::nullopt;
  for (const TranscriptLine& line : lines) {
    const std::string text = folded(line.text);
    const std::size_t at = text.find(wanted);
    if (at == std::string::npos) continue;
    const std::size_t begin = line.text.rfind('\n', at);
    // For "one\nTwo words\nthree" and "WORDS", `at` is 8 and the newlines around it are at 3 and
    // 13, so substr(4, 9) returns "Two words".
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    const std::size_t end = line.text.find('\n', at);
    return line.text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  }
  return std::nullopt;
}

}  // namespace ostrelle
