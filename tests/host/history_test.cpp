// What is kept of past conversations: the full record appended as it is said, logs set aside
// and moved into the history at most once whatever a crash interrupted, and the history
// listed from the first bytes of each file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/text_file.h"
#include "stores/conversation_archive.h"
#include "stores/conversation_record.h"
#include "stores/log_archiver.h"
#include "stores/messages_store.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The record starts with begin(): until a ghost has one, append() returns false and the messages
// go nowhere. The lines that follow build up one file in order, whole lines, then a torn one, then
// a whole one again, and the final read must give back the whole ones alone.
TEST(ConversationRecord, AppendsWhatIsSaidAndATornLastLineCostsOnlyItself) {
  TempDir dir;
  const ConversationRecord record(dir.path());
  EXPECT_FALSE(record.append("tovani", {ChatMessage::user("誰もいない")}));  // no record yet

  const fs::path file = record.begin("tovani", {ChatMessage::user("persona")}, 1767323045);
  // The name is the start time in UTC with dashes in place of colons: 1767323045 is 2026-01-02
  // 03:04:05. Masking with perms::all leaves the permission bits to compare, and they must be
  // exactly owner read and write, as the file holds private talk.
  EXPECT_EQ(file.filename(), "2026-01-02T03-04-05Z.jsonl");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The line break inside the text must survive a format that keeps one message per line, so it
  // has to be escaped when written and restored when read.
  ASSERT_TRUE(record.append("tovani", {ChatMessage::user("こんにちは\n二行目")}));
  // A crash in the middle of a write leaves the start of a line.
  const std::string torn = ConversationRecord::line(ChatMessage::assistant("途中で"));
  // Half of a serialized line has no end of line. The next append must therefore not simply
  // continue it, or "はい" would be glued to the fragment and lost with it.
  writeFile(file, readFile(file) + torn.substr(0, torn.size() / 2));
  ASSERT_TRUE(record.append("tovani", {ChatMessage::assistant("はい")}));

  EXPECT_EQ(ConversationRecord::read(file, 1 << 20),
            (MessageList{ChatMessage::user("persona"), ChatMessage::user("こんにちは\n二行目"),
                         ChatMessage::assistant("はい")}));
  // A later record is the current one.
  const fs::path later = record.begin("tovani", {ChatMessage::user("persona")}, 1767323045 + 60);
  // The second record begins 60 seconds later, so its name sorts after the first one, and
  // current() must pick it although the older file is still in the folder.
  EXPECT_EQ(record.current("tovani"), later);
}

// Each case puts into the history what a crash could have left there, then runs the whole step
// again from setAside() to finish(). Whatever was there before, exactly one file with the log's
// bytes may remain.
TEST(LogArchiver, ALogReachesTheHistoryOnceWhereverACrashCut) {
  const std::string bytes = serializeMessages(
      {ChatMessage::user("persona"), ChatMessage::user("元気?"), ChatMessage::assistant("はい")});
  // The second case holds the same bytes under the name that belongs to the time given to
  // setAside(), the third holds them under another day's name. A check for an existing name would
  // pass the second and leave two files in the third, so the content has to decide.
  struct Crash {
    const char* name;
    // What the history already holds before the (repeated) step.
    std::vector<std::pair<std::string, std::string>> kept;
  } cases[] = {
      {"after the log was set aside", {}},
      {"after the copy into the history, before the set-aside log was removed",
       {{"2026-01-02T03-04-05Z.json", bytes}}},
      {"an earlier version archived it and died before the reset",
       {{"2025-12-31T00-00-00Z.json", bytes}}},
  };
  for (const Crash& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path log = dir.path() / "ghost" / "messages.json";
    writeFile(log, bytes);
    for (const auto& [name, content] : c.kept)
      writeFile(dir.path() / "history" / "g" / name, content);
    const LogArchiver archiver(dir.path() / "history");
    ASSERT_TRUE(archiver.setAside(log, LogArchiver::Fate::Keep, 1767323045));
    // Once set aside, the log is gone from its own path, so a new conversation can start there
    // while the old one still waits to be archived.
    EXPECT_FALSE(fs::exists(log));
    // The start after the crash finds the log set aside and ends the step.
    const std::vector<fs::path> pending = LogArchiver::pending(log);
    // pending() is given the log's original path, not the path that setAside() returned: after a
    // crash that result is lost, and the file must be found from the log alone.
    ASSERT_EQ(pending.size(), 1u);
    archiver.finish(pending[0], "g");
    EXPECT_TRUE(LogArchiver::pending(log).empty());
    const std::vector<std::string> names = folderEntries(dir.path() / "history" / "g");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(readFile(dir.path() / "history" / "g" / names[0]), bytes);
  }
}

TEST(LogArchiver, ARecordedLogIsDroppedAndTheListenerHearsEveryLogLeaving) {
  TempDir dir;
  const fs::path log = dir.path() / "messages.json";
  const LogArchiver archiver(dir.path() / "history");
  std::vector<std::pair<std::string, LogArchiver::Fate>> heard;
  // The listener reads the file it is told about, so finish() has to call it while the log still
  // exists, before removing it or moving it away.
  const auto listen = [&](const fs::path& file, LogArchiver::Fate fate) {
    heard.emplace_back(readFile(file), fate);
  };
  EXPECT_FALSE(archiver.setAside(log, LogArchiver::Fate::Keep));  // no log: nothing to do

  writeFile(log, "[]");
  // With Fate::Recorded the log's content is already in a record, so finish() drops it and adds
  // nothing to the history.
  archiver.finish(*archiver.setAside(log, LogArchiver::Fate::Recorded), "g", listen);
  // These bytes do not parse as a log, yet with Fate::Keep they must be archived as they are:
  // setting aside and finishing may not depend on valid content.
  writeFile(log, "{not a log");
  archiver.finish(*archiver.setAside(log, LogArchiver::Fate::Keep), "g", listen);

  // No set-aside file may stay beside the log's place after either fate, and the one file in the
  // history is the kept log, not the recorded one.
  EXPECT_TRUE(folderEntries(dir.path()) == (std::vector<std::string>{"history"}));
  EXPECT_EQ(folderEntries(dir.path() / "history" / "g").size(), 1u);
  EXPECT_EQ(heard,
            (std::vector<std::pair<std::string, LogArchiver::Fate>>{
                {"[]", LogArchiver::Fate::Recorded}, {"{not a log", LogArchiver::Fate::Keep}}));
}

// Two conversations of 4001 messages, one as a JSON array and one as a line-by-line record, stand
// around a short one of 2. The archive and the record share the same root, so all three lie in the
// folder of "g".
TEST(ConversationArchive, ListsFromTheFirstBytesAndReadsAConversationWholeOnlyWithinTheBound) {
  TempDir dir;
  const fs::path folder = dir.path() / "g";
  fs::create_directories(folder);
  MessageList long_talk = {ChatMessage::user("persona")};
  for (int i = 0; i < 4000; ++i) long_talk.push_back(ChatMessage::user("話 " + std::to_string(i)));
  writeMessagesFile(folder / "2026-01-01T00-00-00Z.json", long_talk);
  const MessageList short_talk = {ChatMessage::user("persona"), ChatMessage::assistant("やあ")};
  writeMessagesFile(folder / "2026-02-01T00-00-00Z.json", short_talk);
  const ConversationRecord record(dir.path());
  const fs::path recorded = record.begin("g", long_talk, 1772323200);  // 2026-03-01

  const auto entries = ConversationArchive(dir.path()).list("g");
  ASSERT_EQ(entries.size(), 3u);
  // The newest comes first: March, February, January. The long conversations are thus entries 0
  // and 2, and the short one is entry 1.
  EXPECT_EQ(entries[0].file, recorded);
  EXPECT_EQ(entries[2].file.filename(), "2026-01-01T00-00-00Z.json");
  for (const auto& entry : {entries[0], entries[2]}) {
    SCOPED_TRACE(entry.file.string());
    EXPECT_TRUE(entry.error.empty()) << entry.error;
    EXPECT_FALSE(entry.whole);
    ASSERT_GT(entry.head.size(), 100u);
    EXPECT_LT(entry.head.size(), long_talk.size());
    // The head must be an exact prefix of the conversation. A message cut by the byte bound may
    // not show up as a damaged last entry, in either file format.
    EXPECT_EQ(
        MessageList(long_talk.begin(), long_talk.begin() + static_cast<long>(entry.head.size())),
        entry.head);
    EXPECT_EQ(ConversationArchive::read(entry.file), long_talk);
    // Over the bound, read() throws instead of returning a part, so a caller cannot take a
    // shortened conversation for the whole one.
    EXPECT_THROW(ConversationArchive::read(entry.file, ConversationArchive::kHeadBytes),
                 FileTooLargeError);
  }
  // A file that fits within the first bytes is complete in the listing already, and `whole` tells
  // it from a head that was cut.
  EXPECT_TRUE(entries[1].whole);
  EXPECT_EQ(entries[1].head, short_talk);
}

}  // namespace
}  // namespace ostrelle
