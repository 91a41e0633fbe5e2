#include "voice/spoken_sentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrelle::voice {
namespace {

using Sentences = std::vector<std::string>;

// Each chunk's text in turn, then the end: the sentences each step gives, all in one list
// with "|" after each step's sentences.
std::string spoken(const std::vector<std::string>& chunks, const FaceSymbols& faces) {
  SpokenSentences cutter(faces);
  std::string out;
  auto write = [&](const Sentences& sentences) {
    for (const auto& sentence : sentences) out += sentence + "/";
    out += "|";
  };
  for (const auto& chunk : chunks) write(cutter.add(chunk));
  write(cutter.finish());
  return out;
}

TEST(SpokenSentences, CutsAtSentenceEndsAsTheyArriveWithoutFaceSymbols) {
  const FaceSymbols faces = {{"[普通]", 0}, {"[笑い]", 1}, {"[驚き！]", 2}};
  struct Case {
    std::vector<std::string> chunks;
    std::string expected;
  };
  const Case cases[] = {
      // A sentence goes out with the chunk after its end: "！" might still be followed by "？".
      {{"こんにちは。", "今日は", "晴れ。"}, "|こんにちは。/||今日は晴れ。/|"},
      {{"本当！？", "うん"}, "|本当！？/|うん/|"},
      // Closing brackets stay with their sentence; a line break ends one too.
      {{"「行くよ！」と", "言った\n次"}, "「行くよ！」/|と言った/|次/|"},
      // Face symbols anywhere, also cut across chunks, and one holding 「！」.
      {{"[笑い]やあ。[普", "通]元気？ ", "[驚き！]えっ"}, "|やあ。/元気？/||えっ/|"},
      {{"[驚", "き！]まさか"}, "||まさか/|"},
      // Nothing to say: punctuation, spaces and symbols alone are not spoken.
      {{"[笑い]……。", "　！ "}, "|||"},
      {{"Hello! How", " are you?"}, "Hello!/||How are you?/|"},
      {{"😀 123"}, "|😀 123/|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunks.front());
    EXPECT_EQ(spoken(c.chunks, faces), c.expected);
  }
}

}  // namespace
}  // namespace ostrelle::voice
