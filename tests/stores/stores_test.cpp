// The store files: messages.json's exact form and data.yaml's entries.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "capture_output.h"
#include "stores/general_data.h"
#include "stores/messages_store.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(MessagesStore, WritesTheExactOneLineForm) {
  const MessageList messages = {
      ChatMessage::user("こんにちは\n\"引用\" \\ \t\x01 end"),
      ChatMessage::assistant("[笑い]やあ/"),
      {{{"role", "user"}, {"content", "c"}, {"name", "extra"}}},
  };
  TempDir dir;
  const fs::path file = dir.path() / "messages.json";
  writeMessagesFile(file, messages);
  EXPECT_EQ(readFile(file),
            R"([{"role": "user", "content": "こんにちは\n\"引用\" \\ \t\u0001 end"}, )"
            R"({"role": "assistant", "content": "[笑い]やあ/"}, )"
            R"({"role": "user", "content": "c", "name": "extra"}])");
  // Reading back must undo each escape and keep the extra field.
  EXPECT_EQ(readMessagesFile(file), messages);

  // An empty list still writes a valid array, and it replaces the longer content of the first
  // write.
  writeMessagesFile(file, {});
  EXPECT_EQ(readFile(file), "[]");

  // Ill-formed UTF-8 cannot stop the log from being saved.
  writeMessagesFile(file, {ChatMessage::assistant("a\xff")});
  // The stray byte 0xFF comes back as U+FFFD, so such a message does not survive a round trip
  // unchanged.
  EXPECT_EQ(readFile(file), "[{\"role\": \"assistant\", \"content\": \"a\uFFFD\"}]");
}

TEST(MessagesStore, KeepsTheStoredOrderOfFields) {
  // The input order differs from sorted order (a, content, role) and from the role-first order of
  // the test above, so either kind of reordering would show.
  const auto messages =
      parseMessages(R"([{"content": "c", "role": "user", "a": "1"}])", "messages.json");
  // ASSERT ends the test here on a wrong count, before messages[0] is indexed.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].fields[0].first, "content");
  EXPECT_EQ(serializeMessages(messages), R"([{"content": "c", "role": "user", "a": "1"}])");
}

TEST(MessagesStore, MissingLogReadsAsEmpty) {
  TempDir dir;
  // Only an absent file reads as no messages. Empty text is refused as not JSON, as the first case
  // of the next test shows.
  EXPECT_TRUE(readMessagesFile(dir.path() / "messages.json").empty());
}

TEST(MessagesStore, SomethingElseThanALogFailsClearly) {
  // The `says` text pins the reason given. Messages are counted from 0, so a good first message
  // followed by one with the number 5 as content must be reported as "message 1".
  struct Case {
    const char* json;
    const char* says;
  } cases[] = {
      {"", "not JSON"},
      {"[{\"role\": \"user\"", "not JSON"},
      {"{\"role\": \"user\"}", "array"},
      {"[1]", "message 0"},
      {"[[\"role\", \"user\"]]", "message 0"},
      {R"([{"role": "user", "content": "a"}, {"role": "user", "content": 5}])", "message 1"},
      {R"([{"role": "user", "content": null}])", "message 0"},
      {R"([{"role": "user", "content": {"text": "a"}}])", "message 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Each check runs this lambda anew, once for the reason and once for the file name, which must
    // both be in the message.
    const auto parse = [&] { parseMessages(c.json, "/g/messages.json"); };
    EXPECT_TRUE(test::throwsContaining<MessagesFormatError>(parse, c.says));
    EXPECT_TRUE(test::throwsContaining<MessagesFormatError>(parse, "/g/messages.json"));
  }
}

// A write that fails part-way (here: the file size limit is hit) leaves the earlier content
// and no temporary file behind.
TEST(GeneralDataFile, UnusableFileStartsEmptyAndIsKeptAsBak) {
  // Between them these hold no data, a root that is not a mapping, broken syntax, bytes that are
  // not UTF-8, two documents in one file, and nesting 100000 deep. The two-document text names
  // ghost twice, yet neither value may be taken.
  const std::string texts[] = {
      "",
      "# only a comment\n",
      "[1, 2]\n",
      "just text\n",
      "ghost: [unclosed\n",
      "- ghost\n",
      "\xff\xfe garbage",
      "ghost: /a\n---\nghost: /b\n",
      "ghost: " + std::string(100000, '[') + std::string(100000, ']') + "\n",  // refused at once
  };
  for (const std::string& text : texts) {
    // The first 40 bytes are enough to tell the cases apart and keep the 200000 brackets out of a
    // failure report.
    SCOPED_TRACE(text.substr(0, 40));
    TempDir dir;
    const fs::path file = dir.path() / "data.yaml";
    writeFile(file, text);
    // It may hold a key in the clear: the backup must not be readable by more people.
    const fs::perms private_mode = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(file, private_mode, fs::perm_options::replace);
    GeneralData data;
    // captureOutput returns only the text written, so the loaded object leaves the lambda through
    // the outer variable.
    const std::string err = test::captureOutput([&] { data = GeneralData::load(file); }).err;
    EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    EXPECT_FALSE(data.get("ghost"));
    EXPECT_EQ(readFile(file), text);  // untouched until the next write

    data.set("ghost", "/g/tovani");
    // Loading alone changes nothing on disk; this save moves the old bytes to data.yaml.bak and
    // writes a usable file in their place.
    data.save(file, false);
    EXPECT_EQ(readFile(dir.path() / "data.yaml.bak"), text);
    EXPECT_EQ(fs::status(dir.path() / "data.yaml.bak").permissions(), private_mode);
    EXPECT_EQ(GeneralData::load(file).get("ghost"), "/g/tovani");
  }
}

TEST(GeneralDataFile, OtherEntriesAreCarriedAlongUnchanged) {
  TempDir dir;
  const fs::path file = dir.path() / "data.yaml";
  // The entries mix flow collections, a quoted number and an escaped line break, forms that a
  // careless rewrite would alter.
  const std::string original =
      "ghost: /old\n"
      "window: {x: 10, y: 20}\n"
      "recent: [/a, /b]\n"
      "code: '007'\n"
      "note: \"行1\\n行2\"\n";
  writeFile(file, original);
  GeneralData data = GeneralData::load(file);
  data.set("ghost", "/new");
  data.save(file, false);

  const auto before = parseYaml(original);
  const auto after = readYamlFile(file);
  ASSERT_TRUE(after && after->isMapping());
  EXPECT_EQ(after->find("ghost")->text, "/new");
  for (const char* key : {"window", "recent", "code", "note"}) {
    // Stops before the next line would dereference a null node.
    ASSERT_NE(after->find(key), nullptr) << key;
    // Both sides go through emitYaml, so whole nested values are compared by what they hold, not
    // by their layout in the file.
    EXPECT_EQ(emitYaml(*after->find(key)), emitYaml(*before->find(key))) << key;
  }
  // Without its quotes, 007 could be read as a number by a YAML reader.
  EXPECT_EQ(after->find("code")->style, YamlNode::Style::SingleQuoted);
  // A file that loaded properly is replaced without a backup, unlike the unusable ones above.
  EXPECT_FALSE(fs::exists(dir.path() / "data.yaml.bak"));
}

TEST(GeneralDataFile, TheKeyIsNeverWrittenFromMemory) {
  TempDir dir;
  const fs::path file = dir.path() / "data.yaml";
  writeFile(file, "API_Key: sk-file\nghost: /g\n");
  GeneralData data = GeneralData::load(file);
  EXPECT_EQ(data.get("API_Key"), "sk-file");
  EXPECT_EQ(data.fileApiKey(), "sk-file");

  // The credential store refused: the file keeps only what it held itself.
  data.set("API_Key", "sk-typed");
  // The false argument keeps the file's own entry: memory holds sk-typed, yet the file must still
  // say sk-file.
  data.save(file, false);
  EXPECT_EQ(readFile(file).find("sk-typed"), std::string::npos);
  EXPECT_EQ(GeneralData::load(file).get("API_Key"), "sk-file");

  // The key is in the credential store: gone from the file.
  data.save(file, true);
  EXPECT_EQ(readFile(file).find("API_Key"), std::string::npos);
  // The shared prefix covers both keys, the one the file held and the one set in memory.
  EXPECT_EQ(readFile(file).find("sk-"), std::string::npos);
  EXPECT_EQ(GeneralData::load(file).get("ghost"), "/g");

  // A fresh file never gets a key.
  TempDir other;
  GeneralData fresh;
  fresh.set("API_Key", "sk-new");
  // This object was not loaded from a file, so there is no earlier entry to keep and the key set
  // in memory is left out.
  fresh.save(other.path() / "data.yaml", false);
  EXPECT_EQ(readFile(other.path() / "data.yaml").find("sk-new"), std::string::npos);
}

TEST(GeneralDataFile, MissingFileIsEmptyAndAnUnreadableOneFails) {
  TempDir dir;
  EXPECT_FALSE(GeneralData::load(dir.path() / "data.yaml").get("ghost"));
  fs::create_directories(dir.path() / "folder.yaml");
  // A folder at the path is an error, not an empty start: load throws instead of treating it as
  // missing.
  EXPECT_THROW(GeneralData::load(dir.path() / "folder.yaml"), std::runtime_error);
}

}  // namespace
}  // namespace ostrelle
