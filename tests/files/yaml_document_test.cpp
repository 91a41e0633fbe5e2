// The YAML wrapper: every scalar is text, documents survive a write and a read.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "files/yaml_document.h"
#include "throws.h"

namespace ostrelle {
namespace {

TEST(YamlDocument, ScalarsAreTextAsWritten) {
  const auto doc = parseYaml("a: 12\nb: 'x: y'\nc: ~\nd:\ne: 日本語\nf: |\n  l1\n  l2\n");
  // This has to be an ASSERT: the lines below dereference the document and the nodes found in it.
  ASSERT_TRUE(doc && doc->isMapping());
  EXPECT_EQ(doc->find("a")->text, "12");
  EXPECT_EQ(doc->find("b")->text, "x: y");
  EXPECT_EQ(doc->find("c")->text, "~");
  // A key without a value still has a node, with empty text; the absent key "z" below gives
  // nullptr instead.
  EXPECT_EQ(doc->find("d")->text, "");
  EXPECT_EQ(doc->find("e")->text, "日本語");
  EXPECT_EQ(doc->find("f")->text, "l1\nl2\n");
  EXPECT_EQ(doc->find("z"), nullptr);
}

TEST(YamlDocument, NothingButCommentsIsNoDocument) {
  EXPECT_FALSE(parseYaml(""));
  EXPECT_FALSE(parseYaml("# only a comment\n"));
}

TEST(YamlDocument, BrokenTextFailsWithItsPlace) {
  EXPECT_TRUE(test::throwsContaining<YamlError>([] { parseYaml("a: 1\nb: [unclosed\n"); }, "line"));
}

TEST(YamlDocument, WrittenTextReadsBackAsTheSameTree) {
  auto doc = parseYaml(
      "ghost: /home/u/ghosts/tovani\n"
      "kept: [1, two, {three: 3}]\n"
      "nested: {a: {b: [c]}}\n"
      "quoted: '007'\n"
      "tagged: !custom value\n");
  ASSERT_TRUE(doc);
  // New text values that other readers would take for null, booleans or numbers.
  for (const char* text : {"", "null", "~", "true", "No", "12", "-3.5", ".5", "0x1F", "a: b",
                           "- item", "# not a comment", "日本語", "line\nbreak", " padded "})
    doc->set(std::string("k") + text, YamlNode::scalar(text));
  const std::string written = emitYaml(*doc);
  EXPECT_NE(written.find("日本語"), std::string::npos);  // non-ASCII written as is
  const auto again = parseYaml(written);
  ASSERT_TRUE(again);
  // The sizes must agree before the loop, which indexes both trees with the same i. Pairing
  // entries by position also makes a changed order fail.
  ASSERT_EQ(again->entries.size(), doc->entries.size());
  for (std::size_t i = 0; i < doc->entries.size(); ++i) {
    EXPECT_EQ(emitYaml(again->entries[i].value), emitYaml(doc->entries[i].value));
    // The keys hold the awkward texts too, such as "ka: b" and one with a line break, so quoting
    // of keys is tested along with that of values.
    EXPECT_EQ(again->entries[i].key.text, doc->entries[i].key.text);
  }
  EXPECT_EQ(again->find("tagged")->tag, "!custom");
  // Comparing texts cannot show a lost quote, since this parser reads a plain 12 and a quoted '12'
  // as the same text. The style found on reading back does show it.
  for (const char* text : {"", "null", "true", "12", "-3.5", ".5"}) {
    const auto* value = again->find(std::string("k") + text);
    ASSERT_NE(value, nullptr) << text;
    EXPECT_NE(value->style, YamlNode::Style::Plain) << text << " was written plain";
  }
}

TEST(YamlDocument, ADocumentOfAnEmptyScalarReadsBackAsOne) {
  // "---" alone is a document (an empty scalar), unlike a text without any document.
  for (const char* text : {"---\n", "! \n", "--- |\n", "''\n"}) {
    SCOPED_TRACE(text);
    const auto doc = parseYaml(text);
    ASSERT_TRUE(doc);
    const std::string written = emitYaml(*doc);
    const auto again = parseYaml(written);
    // If the empty scalar were written as empty text, parseYaml would find no document here, as it
    // does for "".
    ASSERT_TRUE(again) << "written as \"" << written << "\"";
    EXPECT_TRUE(again->isScalar());
    EXPECT_EQ(again->text, "");
  }
}

TEST(YamlDocument, SelfReferenceAndAliasBombsAreRefused) {
  // The alias stands inside the very sequence it names, so expanding it would never end.
  EXPECT_THROW(parseYaml("&a [*a]\n"), YamlError);
  // Each later line lists the one before it ten times: a holds 10 scalars, b 100, and k, ten steps
  // on, 10^11. The text stays tiny, so only a limit on the expansion can stop it.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  EXPECT_THROW(parseYaml(bomb), YamlError);
}

// A deep document must be refused as soon as the limit is passed: reading all of it first
// would hold the program for many seconds.
TEST(YamlDocument, DeepNestingIsRefusedWhileReading) {
  // Being constexpr, it can be read in the lambdas below without a capture.
  constexpr int kDeep = 100000;
  struct DeepCase {
    const char* label;
    std::string text;
  };
  const std::vector<DeepCase> cases = {
      {"flow sequences", std::string(kDeep, '[') + std::string(kDeep, ']')},
      {"flow mappings",
       [] {
         std::string text;
         for (int i = 0; i < kDeep; ++i) text += "{a: ";
         return text + "x" + std::string(kDeep, '}');
       }()},
      {"block sequences",
       [] {
         std::string text;
         for (int i = 0; i < kDeep; ++i) text += "- ";
         return text + "x\n";
       }()},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The task owns a copy of the text, because a detached thread that hangs outlives both the
    // loop and `cases`.
    std::packaged_task<std::string()> parse([text = c.text] {
      try {
        parseYaml(text);
      } catch (const YamlError& e) {
        return std::string(e.what());
      }
      return std::string("no failure");
    });
    // The future must be taken before the task is moved into the thread. Unlike one from
    // std::async, it does not block when destroyed, so a timeout can end the test.
    std::future<std::string> outcome = parse.get_future();
    std::thread(std::move(parse)).detach();  // left behind if it hangs; the test fails anyway
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "still parsing after 5 s";
    // The exact message tells a refusal for depth from a syntax error or some other limit.
    EXPECT_EQ(outcome.get(), "YAML nested too deeply");
  }
}

TEST(YamlDocument, AliasesAreExpandedWithinTheLimits) {
  const auto doc = parseYaml("a: &x {k: [1, 2]}\nb: *x\nc: &s text\nd: *s\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ(emitYaml(*doc->find("b")), emitYaml(*doc->find("a")));
  EXPECT_EQ(doc->find("d")->text, "text");
  // Nesting reached through an alias counts as well.
  std::string deep = "a: &x " + std::string(200, '[') + std::string(200, ']') + "\n";
  // b writes only 100 brackets itself, but the 200 behind *x bring it to 300 levels.
  deep += "b: " + std::string(100, '[') + "*x" + std::string(100, ']') + "\n";
  EXPECT_THROW(parseYaml(deep), YamlError);
  EXPECT_THROW(parseYaml("a: *nowhere\n"), YamlError);
}

}  // namespace
}  // namespace ostrelle
