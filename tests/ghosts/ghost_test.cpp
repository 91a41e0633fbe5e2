// The ghost contract as the built-in ghosts give it: status block, prompts, persona file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"
#include "test_support.h"

namespace ostrelle {
namespace {

using test::TempDir;
using test::writeFile;

// Checks the texts that the built-in ghosts build for the chat: the status block, the event
// messages and the persona message. The status block carries the current time, so the tests fix
// the ghost clock before they compare exact strings, and the fixture resets it afterwards.
// Expected times are made with mktime in the machine's own time zone, so the stamps hold wherever
// the tests run. Ghosts load from an empty resource folder; the persona file is needed only once
// Base() is called.
std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // tm counts years from 1900 and months from 0, so April 2023 is stored as 123 and 3.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Lets mktime work out whether summer time applies. With 0, a date in summer would come out an
  // hour off in zones that use it.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class FixedClock : public ::testing::Test {
 protected:
  void fixClock(std::time_t when) {
    setGhostClock([when] { return when; });
  }
  // The clock is shared by the whole process, so one left fixed would carry over into later tests.
  // TearDown runs even when an assertion has ended the test early.
  void TearDown() override { setGhostClock(nullptr); }
};

using StatusBlockTest = FixedClock;

TEST_F(StatusBlockTest, WritesLocalTimeWithLeadingZerosAndTheName) {
  struct Case {
    std::time_t when;
    const char* stamp;
  } cases[] = {
      {localTime(2023, 4, 1, 9, 5, 3), "2023年04月01日 09:05:03"},
      {localTime(2023, 12, 31, 23, 59, 59), "2023年12月31日 23:59:59"},
      {localTime(2024, 2, 9, 0, 0, 7), "2024年02月09日 00:00:07"},
  };
  TempDir dir;
  // Loaded once, before any clock is fixed: the loop then shows that params() asks the clock at
  // each call and keeps no earlier time.
  const auto tovani = loadGhostInt("tovani", dir.path());
  for (const auto& c : cases) {
    fixClock(c.when);
    EXPECT_EQ(tovani->params(), std::string("\n        ステータス:\n        日時: ") + c.stamp +
                                    "\n        キャラクタ: トヴァニ");
  }
}

TEST_F(StatusBlockTest, EventMessagesAreUserMessagesOfPromptAndStatusBlock) {
  fixClock(localTime(2023, 4, 1, 9, 5, 3));
  TempDir dir;
  const auto ghost = loadGhostInt("k-poro", dir.path());
  // Can be compared with the messages built below only because the clock stands still between the
  // calls.
  const std::string status = ghost->params();
  struct Case {
    ChatMessage message;
    std::string prompt;
  } cases[] = {
      {ghost->OnBoot(), "起動しました。"},
      {ghost->OnClicked(), "{ユーザーアクション: 体をつつく}"},
      {ghost->OnInterval(), "{ランダムトーク}"},
      {ghost->OnClose(), "さようなら\xE3\x80\x80{コマンド: シャットダウン}"},  // U+3000
  };
  for (const auto& c : cases) {
    // An ASSERT, since fields[0] and fields[1] are read without a check right after it.
    ASSERT_EQ(c.message.fields.size(), 2u);
    EXPECT_EQ(c.message.fields[0], (std::pair<std::string, std::string>{"role", "user"}));
    EXPECT_EQ(c.message.fields[1].first, "content");
    EXPECT_EQ(c.message.fields[1].second, c.prompt + status);
  }
  // The boot message of the example: four lines, the last three indented by eight spaces.
  EXPECT_EQ(*ghost->OnBoot().find("content"),
            "起動しました。\n        ステータス:\n        日時: 2023年04月01日 09:05:03\n"
            "        キャラクタ: ぽろん");
}

TEST(BuiltinGhost, NamesFaceSymbolsAndFolderComeFromTheFolderName) {
  TempDir resources;
  // Only the last part of the path picks the ghost. The folders before it are dropped, and path()
  // is built from the resource folder instead.
  const auto tovani = loadGhostInt("/anywhere/else/tovani", resources.path());
  EXPECT_EQ(tovani->name(), "トヴァニ");
  EXPECT_EQ(tovani->path(), (resources.path() / "ghosts" / "tovani").string());
  EXPECT_EQ(tovani->face_symbols(),
            (FaceSymbols{{"[普通]", 0}, {"[呆れ]", 1}, {"[振り向き]", 2}, {"[困惑]", 3}}));

  const auto poro = loadGhostInt("k-poro", resources.path());
  EXPECT_EQ(poro->name(), "ぽろん");
  EXPECT_EQ(poro->face_symbols(), (FaceSymbols{{"[普通]", 0},
                                               {"[笑い]", 1},
                                               {"[泣き]", 2},
                                               {"[怒り]", 3},
                                               {"[紹介]", 4},
                                               {"[放心]", 5},
                                               {"[振り向き]", 6}}));

  // Each load is a new object.
  EXPECT_NE(loadGhostInt("tovani", resources.path()), tovani);
  EXPECT_THROW(loadGhostInt("nobody", resources.path()), GhostLoadError);
}

using BuiltinGhostBase = FixedClock;

TEST_F(BuiltinGhostBase, ReadsThePersonaFileAtEveryCall) {
  fixClock(localTime(2023, 4, 1, 9, 5, 3));
  TempDir resources;
  const auto ghost = loadGhostInt("tovani", resources.path());
  EXPECT_THROW(ghost->Base(), GhostLoadError);  // no prompt_template.txt yet

  const auto prompt = resources.path() / "ghosts" / "tovani" / "prompt_template.txt";
  writeFile(prompt, "あなたはトヴァニです。\n");
  EXPECT_EQ(*ghost->Base().find("content"), "あなたはトヴァニです。\n" + ghost->params());
  // The same ghost object has to show the new text, so the persona cannot be cached. This text has
  // no newline at its end, and the status block still starts on its own line because params()
  // begins with one.
  writeFile(prompt, "書き換えた人格");
  EXPECT_TRUE(ghost->Base().find("content")->starts_with("書き換えた人格\n        ステータス:"));
}

}  // namespace
}  // namespace ostrelle
