#pragma once
// Incremental reader of a server-sent-events stream: bytes go in as they arrive, cut
// anywhere, and the data of each complete event comes out.

#include <string>
#include <string_view>
#include <vector>

namespace ostrelle::chat {

class SseReader {
 public:
  // Reads the next bytes of the stream and appends the data of every event they complete
  // to `events`, in order. Lines end with CR LF, LF or CR; comment lines and fields other
  // than `data` are skipped; the lines of a multi-line data field are joined by LF; an
  // event without any data line is not dispatched.
  void feed(std::string_view bytes, std::vector<std::string>& events);

 private:
  void endLine(std::vector<std::string>& events);

  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool after_cr_ = false;   // the last byte was a CR: an LF right after it ends no line
  bool first_line_ = true;  // a byte order mark may open the stream
};

}  // namespace ostrelle::chat
