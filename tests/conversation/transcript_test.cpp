// Past conversations made readable: events told from words the user typed, the title, and
// the line a search finds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversation/transcript.h"
#include "conversation_fixtures.h"

namespace ostrelle {
namespace {

using Speaker = TranscriptLine::Speaker;
using Kind = TranscriptLine::EventKind;

// Each test builds a message log from the ghost's own prompts and hand-written messages, turns it
// into lines with readableTranscript, and checks those lines directly or through transcriptTitle
// and matchingLine. The same constant ghost writes the prompts and is passed in to read them back.
// Its one face symbol lets a test check that the marker is gone from a reply's text.
const test::TestGhost ghost("tovani", FaceSymbols{{"[笑い]", 1}});

// The appended status block sets this apart from typed words; the expected text has the prompt
// without it.
ChatMessage event(const std::string& prompt) {
  return ChatMessage::user(prompt + statusBlock("トヴァニ", 1767323045));
}

TEST(Transcript, TheGhostsPromptsAreEventsAndTypedLinesAreTheUsers) {
  // Seven messages give six lines, because the base prompt at the front yields none.
  const MessageList log = {ghost.Base(),
                           ghost.OnBoot(),
                           ChatMessage::assistant("[笑い]おはよう"),
                           ghost.OnClicked(),
                           ghost.OnInterval(),
                           event("{何か別のこと}"),
                           ChatMessage::user("起動しました。")};  // typed: no status block
  const std::vector<TranscriptLine> lines = readableTranscript(log, ghost);
  // A wrong count must end the test here, since the loop and the checks after it index by
  // position.
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::pair<Speaker, Kind>> expected = {
      {Speaker::Event, Kind::Boot},     {Speaker::Ghost, Kind::None},  {Speaker::Event, Kind::Poke},
      {Speaker::Event, Kind::Interval}, {Speaker::Event, Kind::Other}, {Speaker::User, Kind::None}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].speaker, expected[i].first) << i;
    EXPECT_EQ(lines[i].event, expected[i].second) << i;
  }
  EXPECT_EQ(lines[1].text, "おはよう");
  EXPECT_EQ(lines[4].text, "{何か別のこと}");
}

TEST(Transcript, TheTitleIsTheUsersFirstLineElseAReplyOtherThanTheGreeting) {
  // Two lines, so the greeting-only case shows that the title stops at the first line break.
  const ChatMessage greeting = ChatMessage::assistant("おはようございます。\n今日も");
  struct Case {
    const char* what;
    MessageList log;
    std::string title;
  } cases[] = {
      {"the user's first line",
       {ghost.Base(), ghost.OnBoot(), greeting, ChatMessage::user("\n猫の話\nをしよう"),
        ChatMessage::assistant("はい")},
       "猫の話"},
      {"no typed line: the reply to a poke, not the greeting",
       {ghost.Base(), ghost.OnBoot(), greeting, ghost.OnClicked(),
        ChatMessage::assistant("くすぐったい")},
       "くすぐったい"},
      {"only the greeting", {ghost.Base(), ghost.OnBoot(), greeting}, "おはようございます。"},
      {"only events", {ghost.Base(), ghost.OnBoot()}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(transcriptTitle(readableTranscript(c.log, ghost)), c.title) << c.what;
}

TEST(Transcript, ASearchFindsTheOneLineThatHoldsTheWord) {
  const std::vector<TranscriptLine> lines =
      readableTranscript({ghost.Base(), ChatMessage::user("明日は\nTokyo に行く\nつもり"),
                          ChatMessage::assistant("東京ですね")},
                         ghost);
  // The typed message spans three lines, and a match returns just the one holding the word, in its
  // original case. An empty word finds nothing, though every string contains it.
  struct Case {
    std::string word;
    std::optional<std::string> line;
  } cases[] = {
      {"tokyo", "Tokyo に行く"},  // letters of either case
      {"東京", "東京ですね"},    {"明日", "明日は"}, {"大阪", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(matchingLine(lines, c.word), c.line) << c.word;
}

}  // namespace
}  // namespace ostrelle
