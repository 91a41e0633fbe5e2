// The server-sent-events reader on any byte stream: it must not fail, and where the stream is
// cut into pieces must not change the events read from it.
//
// Input: one byte that chooses the piece length, then the stream.

#include <string>
#include <vector>

#include "chat/sse_reader.h"
#include "fuzz_target.h"

using ostrelle::chat::SseReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view stream = ostrelle::fuzz::bytes(data + 1, size - 1);

  std::vector<std::string> whole;
  SseReader().feed(stream, whole);

  std::vector<std::string> pieces;
  SseReader reader;
  for (std::size_t at = 0; at < stream.size(); at += piece)
    reader.feed(stream.substr(at, piece), pieces);

  FUZZ_CHECK(pieces == whole);
  return 0;
}
