// The YAML wrapper: every scalar is text, documents survive a write and a read.

#include <gtest/gtest.h>

#include "files/yaml_document.h"

namespace ostrelle {
namespace {

// Checks the YAML wrapper from text to tree and back. parseYaml gives a tree, gives nothing when
// the text holds no document, and throws YamlError when the text is broken or refused. Scalars
// stay text, so emitYaml has to quote values that would otherwise read as another type.
TEST(YamlDocument, ScalarsAreTextAsWritten) {
  const auto doc = parseYaml("a: 12\nb: 'x: y'\nc: ~\nd:\ne: 日本語\nf: |\n  l1\n  l2\n");
  ASSERT_TRUE(doc && doc->isMapping());
  EXPECT_EQ(doc->find("a")->text, "12");
  EXPECT_EQ(doc->find("b")->text, "x: y");
  EXPECT_EQ(doc->find("c")->text, "~");
  EXPECT_EQ(doc->find("d")->text, "");
  EXPECT_EQ(doc->find("e")->text, "日本語");
  EXPECT_EQ(doc->find("f")->text, "l1\nl2\n");
  // A missing key gives a null pointer, unlike d above, whose node exists and has empty text.
  EXPECT_EQ(doc->find("z"), nullptr);
}

TEST(YamlDocument, NothingButCommentsIsNoDocument) {
  EXPECT_FALSE(parseYaml(""));
  EXPECT_FALSE(parseYaml("# only a comment\n"));
}

TEST(YamlDocument, BrokenTextFailsWithItsPlace) {
  try {
    parseYaml("a: 1\nb: [unclosed\n");
    FAIL();
  } catch (const YamlError& e) {
    EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << e.what();
  }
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
  // An ASSERT, because the loop uses one index for both trees. The keys built from the odd texts
  // have to survive the trip as well.
  ASSERT_EQ(again->entries.size(), doc->entries.size());
  for (std::size_t i = 0; i < doc->entries.size(); ++i) {
    // Comparing the emitted text covers nested values too, without walking both trees.
    EXPECT_EQ(emitYaml(again->entries[i].value), emitYaml(doc->entries[i].value));
    EXPECT_EQ(again->entries[i].key.text, doc->entries[i].key.text);
  }
  EXPECT_EQ(again->find("tagged")->tag, "!custom");
  for (const char* text : {"", "null", "true", "12", "-3.5", ".5"}) {
    const auto* value = again->find(std::string("k") + text);
    ASSERT_NE(value, nullptr) << text;
    EXPECT_NE(value->style, YamlNode::Style::Plain) << text << " was written plain";
  }
}

TEST(YamlDocument, SelfReferenceAndAliasBombsAreRefused) {
  // The alias stands inside the node it names, so expanding it would never end.
  EXPECT_THROW(parseYaml("&a [*a]\n"), YamlError);
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c) {
    // Each of the ten lines from b to k lists the previous anchor ten times. Expanded, k would
    // hold 10^11 scalars, from a text of about 500 bytes.
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  EXPECT_THROW(parseYaml(bomb), YamlError);
}

}  // namespace
}  // namespace ostrelle
