/*
 * Checks the text functions around a ghost's memory on literal values, without an exchange or a
 * host. readFoldAnswer turns a model's answer into a part about the user and a story part;
 * memorySection and withMemory write such a memory into the first message of a log; foldRequest
 * builds the two messages that ask for a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversation/memory_text.h"
#include "conversation_fixtures.h"

namespace ostrelle {
namespace {

TEST(MemoryText, ReadsTheModelsAnswerMarkedOrNot) {
  // No expected value below holds the old story: a new story replaces it outright, and an answer
  // without content gives nullopt, not the old memory.
  const MemoryText old{"- 名前はハルカ", "前の物語"};
  struct Case {
    const char* name;
    std::string answer;
    std::optional<MemoryText> expected;
  };
  const std::vector<Case> cases = {
      {"both parts",
       "【ユーザーについて】\n- 名前はハルカ\n- 緑茶が好き\n【これまでの物語】\n今日も話した。\n",
       MemoryText{"- 名前はハルカ\n- 緑茶が好き", "今日も話した。"}},
      {"parts in the other order, with words before",
       "はい、まとめました。\n【これまでの物語】\n物語\n【ユーザーについて】\n- 猫を飼っている",
       MemoryText{"- 猫を飼っている", "物語"}},
      {"only the story marked keeps what is known about the user", "【これまでの物語】\n新しい物語",
       MemoryText{"- 名前はハルカ", "新しい物語"}},
      {"no marks: the whole answer is the story", "  ハルカさんとたくさん話しました。\n",
       MemoryText{"- 名前はハルカ", "ハルカさんとたくさん話しました。"}},
      {"an empty answer is none", " \n\t", std::nullopt},
      {"marks with nothing in them are none", "【ユーザーについて】\n【これまでの物語】\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readFoldAnswer(c.answer, old), c.expected);
  }
}

TEST(MemoryText, TheSectionFollowsThePersonaOnlyWhenThereIsAMemory) {
  const MessageList log = {ChatMessage::user("persona"), ChatMessage::assistant("hi")};
  // An empty memory must leave the log equal to itself, so not even a bare heading may reach the
  // persona.
  EXPECT_EQ(withMemory(log, memorySection({})), log);
  const std::string section = memorySection({"- 緑茶が好き", ""});
  EXPECT_NE(section.find("【思い出】"), std::string::npos);
  EXPECT_NE(section.find("【ユーザーについて】\n- 緑茶が好き"), std::string::npos);
  EXPECT_EQ(section.find("【これまでの物語】"), std::string::npos);  // no empty part
  const MessageList sent = withMemory(log, section);
  EXPECT_EQ(*sent[0].find("content"), "persona" + section);
  EXPECT_EQ(sent[1], log[1]);
  // Without a first message to carry the section, the result stays empty instead of gaining a
  // message.
  EXPECT_TRUE(withMemory({}, section).empty());
}

TEST(MemoryText, TheFoldRequestCarriesThePersonaTheOldMemoryAndTheLinesToRead) {
  const test::TestGhost ghost("tovani", FaceSymbols{{"[笑い]", 1}});
  const std::string persona = "あなたはトヴァニです。" + statusBlock("トヴァニ", 0);
  const MessageList request = foldRequest(
      ghost, persona, {"- 名前はハルカ", ""},
      {ChatMessage::user("トマトを育てています"), ChatMessage::assistant("[笑い]すてきですね"),
       ChatMessage::user("起動しました。" + statusBlock("トヴァニ", 0))});
  ASSERT_EQ(request.size(), 2u);
  EXPECT_EQ(*request[0].find("role"), "system");
  const std::string& instructions = *request[0].find("content");
  EXPECT_NE(instructions.find("あなたはトヴァニです。"), std::string::npos);
  // The search is for the exact block, so the arguments must match those used for the persona;
  // other values would let this pass without proving anything.
  EXPECT_EQ(instructions.find(statusBlock("トヴァニ", 0)), std::string::npos);
  const std::string& text = *request[1].find("content");
  EXPECT_NE(text.find("- 名前はハルカ"), std::string::npos);
  // One string spans three lines to pin their order and prefixes. The face symbol is cut from the
  // ghost's line, and the user message with a status block is marked as an event, not as the
  // user's words.
  EXPECT_NE(
      text.find("ユーザー: トマトを育てています\ntovani: すてきですね\n（できごと）起動しました。"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace ostrelle
