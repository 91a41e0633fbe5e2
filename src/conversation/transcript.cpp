#include "conversation/transcript.h"

namespace ostrelle {
namespace {

std::string withoutFaceSymbols(std::string text, const FaceSymbols& face_symbols) {
  for (const auto& [symbol, surface_id] : face_symbols) {
    if (symbol.empty()) continue;
    for (std::size_t at = text.find(symbol); at != std::string::npos; at = text.find(symbol, at))
      text.erase(at, symbol.size());
  }
  return text;
}

std::string firstLine(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

std::vector<TranscriptLine> readableTranscript(const MessageList& log,
                                               const FaceSymbols& face_symbols) {
  std::vector<TranscriptLine> lines;
  for (std::size_t i = 1; i < log.size(); ++i) {
    const std::string* role = log[i].find("role");
    const std::string* content = log[i].find("content");
    TranscriptLine line;
    line.text = content ? *content : std::string();
    if (role && *role == "assistant") {
      line.speaker = TranscriptLine::Speaker::Ghost;
      line.text = withoutFaceSymbols(std::move(line.text), face_symbols);
    } else if (role && *role == "user") {
      line.speaker = TranscriptLine::Speaker::User;
      if (const auto block = findStatusBlock(line.text)) {
        line.text.erase(block->offset);
        line.status_folded = true;
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string transcriptTitle(const std::vector<TranscriptLine>& lines) {
  for (const TranscriptLine& line : lines)
    if (line.speaker == TranscriptLine::Speaker::Ghost && !firstLine(line.text).empty())
      return firstLine(line.text);
  for (const TranscriptLine& line : lines)
    if (!firstLine(line.text).empty()) return firstLine(line.text);
  return {};
}

}  // namespace ostrelle
