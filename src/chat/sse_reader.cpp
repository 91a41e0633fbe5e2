/*
 * Cuts bytes into lines and lines into events, keeping unfinished parts between calls. feed()
 * gathers a line in line_; endLine() adds its value to data_ and, at a blank line, hands out the
 * event. Data not yet closed by a blank line stays unreported.
 */
#include "chat/sse_reader.h"

namespace ostrelle::chat {

void SseReader::feed(std::string_view bytes, std::vector<std::string>& events) {
  std::size_t pos = 0;
  // The CR already ended its line; counting this LF too would make a blank line and close the
  // event early.
  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    if (bytes.front() == '\n') pos = 1;
  }
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(pos));
      return;
    }
    line_.append(bytes.substr(pos, end - pos));
    endLine(events);
    pos = end + 1;
    if (bytes[end] == '\r') {
      if (pos == bytes.size()) {
        after_cr_ = true;  // the LF of a CR LF may come with the next bytes
      } else if (bytes[pos] == '\n') {
        ++pos;
      }
    }
  }
}

void SseReader::endLine(std::vector<std::string>& events) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string_view line = line_;
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with(kBom)) line.remove_prefix(kBom.size());
  }
  if (line.empty()) {
    // A flag, since a lone "data:" line still makes an event, with empty text.
    if (has_data_) {
      data_.pop_back();  // the LF after the last data line
      events.push_back(std::move(data_));
    }
    data_.clear();
    has_data_ = false;
  } else if (line.front() != ':') {
    const std::size_t colon = line.find(':');
    // Without a colon the whole line is the field name, so "data" alone adds an empty line.
    const std::string_view field = line.substr(0, colon);
    if (field == "data") {
      std::string_view value =
          colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
      // Drops one space only: "data:  x" keeps " x".
      if (value.starts_with(' ')) value.remove_prefix(1);
      data_.append(value);
      data_.push_back('\n');
      has_data_ = true;
    }
  }
  line_.clear();
}

}  // namespace ostrelle::chat
