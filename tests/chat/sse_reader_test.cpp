/*
 * Feeds server-sent event streams to SseReader and compares the data it hands out with the
 * expected list. Each case runs whole, with one cut at every byte offset, and byte by byte, so the
 * reader must keep its state between feeds. One reader and one event list live through all the
 * pieces of a run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/sse_reader.h"

namespace ostrelle::chat {
namespace {

struct SseCase {
  const char* name;
  std::string stream;
  std::vector<std::string> events;
};

// No call marks the end of a stream, so an event counts only once its blank line has come: "data:
// y\n" at the end gives nothing.
const std::vector<SseCase> kCases = {
    {"events with LF", "data: {\"a\":1}\n\ndata: [DONE]\n\n", {"{\"a\":1}", "[DONE]"}},
    {"events with CR LF", "data: x\r\n\r\ndata: y\r\n\r\n", {"x", "y"}},
    {"events with lone CR", "data: x\r\rdata: y\r\r", {"x", "y"}},
    {"mixed line ends", "data: a\r\ndata: b\rdata: c\n\r\n", {"a\nb\nc"}},
    {"CR then CR LF", "data: x\r\r\ndata: y\n\n", {"x", "y"}},
    {"comments and other fields",
     ": keep-alive\n\nevent: message\nid: 3\nretry: 10\n: note\ndata: x\n\n",
     {"x"}},
    {"event without data", "event: ping\n\nid: 1\n\ndata: z\n\n", {"z"}},
    {"multi-line data", "data: a\ndata: b\ndata:\n\n", {"a\nb\n"}},
    {"value spacing", "data:x\n\ndata:  y\n\ndata\n\n", {"x", " y", ""}},
    {"several events at once", "data: 1\n\ndata: 2\n\ndata: 3\n\n", {"1", "2", "3"}},
    {"unfinished event at the end", "data: x\n\ndata: y\n", {"x"}},
    {"byte order mark",
     "\xEF\xBB\xBF"
     "data: x\n\n",
     {"x"}},
    {"multi-byte text", "data: {\"c\":\"笑い😀\"}\n\n", {"{\"c\":\"笑い😀\"}"}},
    {"field named like data", "database: no\ndata: yes\n\n", {"yes"}},
};

// The cuts must ascend and stay within the stream, or `end - begin` wraps around.
std::vector<std::string> readInPieces(const std::string& stream, std::vector<std::size_t> cuts) {
  SseReader reader;
  std::vector<std::string> events;
  std::size_t begin = 0;
  cuts.push_back(stream.size());
  for (const std::size_t end : cuts) {
    reader.feed(std::string_view(stream).substr(begin, end - begin), events);
    begin = end;
  }
  return events;
}

TEST(SseReader, ReadsEventsWhereverTheBytesAreCut) {
  for (const SseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readInPieces(c.stream, {}), c.events);
    // Offsets 0 and size feed an empty piece, which must change nothing. In "data: a\r\ndata: b",
    // cut 8 parts CR from LF; taking the LF as another line end would release "a" too early.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(readInPieces(c.stream, {cut}), c.events);
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < c.stream.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(readInPieces(c.stream, every_byte), c.events) << "one byte at a time";
  }
}

}  // namespace
}  // namespace ostrelle::chat
