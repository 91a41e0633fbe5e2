// Chunks cut between the two UTF-16 halves of a character, as a service that counts text in
// UTF-16 units sends them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/surrogate_joiner.h"

namespace ostrelle::chat {
namespace {

// A push may return no chunk while one is held back, or several once it is resolved, so the
// results are flattened into one list.
std::vector<std::string> mend(const std::vector<std::string>& chunks) {
  SurrogateJoiner joiner;
  std::vector<std::string> out;
  for (const std::string& chunk : chunks)
    for (std::string& ready : joiner.push(chunk)) out.push_back(std::move(ready));
  // Without finish() a chunk still held when the input ends would be lost, as in the case that
  // ends on a high half.
  if (auto last = joiner.finish()) out.push_back(std::move(*last));
  return out;
}

TEST(SurrogateJoiner, JoinsHalvesAcrossChunksAndReplacesLoneOnes) {
  struct Case {
    const char* what;
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {"whole pairs and other escapes stay",
       {R"({"c":"\ud83d\ude00 \u00e9 \\ud83d"})"},
       {R"({"c":"\ud83d\ude00 \u00e9 \\ud83d"})"}},
      {"a pair cut between two chunks",
       {R"({"c":"a\ud83d"})", R"({"c":"\uDE00b"})"},
       {R"({"c":"a\ud83d\uDE00"})", R"({"c":"b"})"}},
      {"the next chunk does not start with the low half",
       {R"({"c":"a\ud83d"})", R"({"c":"b\ude00"})"},
       {R"({"c":"a\ufffd"})", R"({"c":"b\ufffd"})"}},
      {"a high half inside a string, a low half alone",
       {R"({"c":"\ud83dx\ude00"})"},
       {R"({"c":"\ufffdx\ufffd"})"}},
      {"held to the end of the stream", {R"({"c":"\ud83d"})"}, {R"({"c":"\ufffd"})"}},
      {"a high half in a key, outside the content",
       {R"({"\ud83d":1})", R"({"c":"x"})"},
       {R"({"\ufffd":1})", R"({"c":"x"})"}},
      {"text outside strings is not read", {R"({"c":1} \ud83d)"}, {R"({"c":1} \ud83d)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing lists rather than joined text also checks where each chunk ends.
    EXPECT_EQ(mend(c.in), c.out);
  }
}

}  // namespace
}  // namespace ostrelle::chat
