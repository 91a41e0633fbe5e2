// The ghost checker: one fault per folder, several at once, and the shipped ghosts.

#include "ghosts/ghost_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ghost_maker_fixture.h"
#include "test_support.h"

namespace ostrelle::test {
namespace {

namespace fs = std::filesystem;
using Severity = GhostFinding::Severity;

// Runs checkGhostFolder on real folders in temporary directories and compares what it reports. The
// folders made here start as the fixture's good ghost, which gives no finding, so whatever is
// reported comes from the change made afterwards. The table test builds a new folder for each row,
// breaks it, then compares the first finding and loads(); a later test breaks several things and
// compares the whole ordered list of codes. An OfflineTokenizer has to be alive during a check,
// because the persona's tokens are counted there. The shipped ghosts and the text of a finding are
// tested without the fixture class.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += text;
  return out;
}

// Puts the findings into failure messages, one per line. Passing false asks for the English text,
// so the output does not change with the locale of the machine.
std::string listed(const GhostCheck& check) {
  std::string out;
  for (const GhostFinding& f : check.findings) out += describeFinding(f, false) + "\n";
  return out;
}

class GhostCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() / "ghosts_ext" / "mine";
    writeGoodGhost(folder_);
  }

  // Lives as long as the fixture, so it also covers the checks the table test makes on its own
  // temporary folders; its destructor clears the rank file folder it set.
  OfflineTokenizer offline_;
  TempDir dir_;
  fs::path folder_;
};

// The baseline for the table below: if the untouched folder gave a finding, a row could see that
// one first instead of its own fault.
TEST_F(GhostCheckerTest, GoodFolderHasNoFinding) {
  const GhostCheck check = checkGhostFolder(folder_);
  EXPECT_TRUE(check.findings.empty()) << listed(check);
  EXPECT_TRUE(check.loads());
  EXPECT_EQ(check.name, "テスト");
}

TEST_F(GhostCheckerTest, EachFaultGivesItsFindingWithFileAndLine) {
  struct Case {
    const char* what;
    // Changes a fresh good ghost in place. It gets the ghost folder itself and may also write
    // beside it, through parent_path().
    std::function<void(const fs::path&)> breakIt;
    std::string code;
    // Relative to the ghost folder, with the subfolder where there is one; empty when the finding
    // is about the folder as a whole.
    std::string file;
    int line;
    // False when the finding keeps the ghost from loading, true when the ghost can still be used
    // in spite of it.
    bool loads;
  } cases[] = {
      {"no definition", [](const fs::path& f) { fs::remove(f / "ghost.yaml"); }, "no-definition",
       "ghost.yaml", 0, false},
      {"not YAML",
       [](const fs::path& f) { writeFile(f / "ghost.yaml", "name: a\nbase: \"open\n"); },
       "yaml-syntax", "ghost.yaml", 3, false},
      {"a list", [](const fs::path& f) { writeFile(f / "ghost.yaml", "- a\n- b\n"); },
       "not-a-mapping", "ghost.yaml", 0, false},
      {"no name",
       [](const fs::path& f) { writeFile(f / "ghost.yaml", "face_symbols:\n  \"[普通]\": 0\n"); },
       "no-name", "ghost.yaml", 0, false},
      {"a list for text",
       [](const fs::path& f) { writeFile(f / "ghost.yaml", kGoodDefinition + "OnBoot: [x]\n"); },
       "not-text", "ghost.yaml", 5, false},
      {"a face symbol without an id",
       [](const fs::path& f) {
         // The two leading spaces continue the face_symbols mapping, which ends the good
         // definition, so this becomes a third symbol whose id is not a number.
         writeFile(f / "ghost.yaml", kGoodDefinition + "  \"[泣き]\": x\n");
       },
       "face-symbol-not-id", "ghost.yaml", 5, false},
      {"a misspelt key",
       [](const fs::path& f) { writeFile(f / "ghost.yaml", kGoodDefinition + "Onboot: hi\n"); },
       "unknown-key", "ghost.yaml", 5, true},
      {"basefile outside",
       [](const fs::path& f) {
         // The file really exists, so the row shows a refusal because of where the path leads and
         // not because nothing is there.
         writeFile(f.parent_path() / "secret.txt", "x");
         writeFile(f / "ghost.yaml", kGoodDefinition + "basefile: ../secret.txt\n");
       },
       "basefile-outside", "ghost.yaml", 5, false},
      {"basefile missing",
       [](const fs::path& f) {
         // prompt_template.txt is still in the folder, yet the finding names p.txt: a basefile
         // that is missing is not replaced by the default persona file.
         writeFile(f / "ghost.yaml", kGoodDefinition + "basefile: p.txt\n");
       },
       "no-persona", "p.txt", 0, false},
      {"persona over the limit",
       [](const fs::path& f) {
         // " hello" is one token in cl100k_base, so the persona grows by about 3300 tokens here
         // and by 2600 in the next row. The first no longer loads and the second does, so the
         // limit lies between the two.
         writeFile(f / "prompt_template.txt", kGoodPersona + repeated(" hello", 3300));
       },
       "persona-too-long", "prompt_template.txt", 0, false},
      {"persona near the limit",
       [](const fs::path& f) {
         writeFile(f / "prompt_template.txt", kGoodPersona + repeated(" hello", 2600));
       },
       "persona-long", "prompt_template.txt", 0, true},
      {"persona in base, near the limit",
       [](const fs::path& f) {
         writeFile(f / "ghost.yaml",
                   kGoodDefinition + "base: " + kGoodPersona.substr(0, kGoodPersona.size() - 1) +
                       repeated(" hello", 2600) + "\n");
       },
       "persona-long", "ghost.yaml", 5, true},
      {"empty persona", [](const fs::path& f) { writeFile(f / "prompt_template.txt", "\n"); },
       "persona-empty", "prompt_template.txt", 0, true},
      {"special-token text",
       [](const fs::path& f) {
         // This text spells a special token of cl100k_base. The persona is short, so the refusal
         // has nothing to do with its length.
         writeFile(f / "prompt_template.txt", kGoodPersona + "<|endoftext|>");
       },
       "persona-special-token", "prompt_template.txt", 0, false},
      {"no shell", [](const fs::path& f) { fs::remove_all(f / "shell"); }, "no-surfaces", "shell",
       0, false},
      {"a picture cut short",
       [](const fs::path& f) {
         // Half of the file still begins with the PNG signature, so looking at the first bytes
         // would not be enough to find this. The next row covers a file without the signature.
         const std::string png = readFile(f / "shell" / "surface0001.png");
         writeFile(f / "shell" / "surface0001.png", png.substr(0, png.size() / 2));
       },
       "surface-unreadable", "shell/surface0001.png", 0, true},
      {"not a PNG", [](const fs::path& f) { writeFile(f / "shell" / "surface0001.png", "GIF89a"); },
       "surface-unreadable", "shell/surface0001.png", 0, true},
      {"no alpha",
       [](const fs::path& f) { writePng(f / "shell" / "surface0001.png", 8, 8, false); },
       "surface-no-alpha", "shell/surface0001.png", 0, true},
      {"very different sizes",
       [](const fs::path& f) { writePng(f / "shell" / "surface0001.png", 8, 16); }, "surface-size",
       "shell/surface0001.png", 0, true},
      {"a gap in the numbers",
       [](const fs::path& f) {
         // Two pictures remain, so ids 0 and 1 both still have a surface; only the jump from 0000
         // to 0002 is left to report, and it is put on the file after the gap.
         fs::rename(f / "shell" / "surface0001.png", f / "shell" / "surface0002.png");
       },
       "surface-order", "shell/surface0002.png", 0, true},
      {"an id past the pictures",
       [](const fs::path& f) { fs::remove(f / "shell" / "surface0001.png"); },
       "face-symbol-no-surface", "ghost.yaml", 4, true},
      {"a symbol the persona never teaches",
       [](const fs::path& f) { writeFile(f / "prompt_template.txt", "あなたは [普通] だけ。\n"); },
       "face-symbol-untaught", "prompt_template.txt", 0, true},
      {"a link leading outside",
       [](const fs::path& f) {
         writeFile(f.parent_path() / "elsewhere.png", "x");
         fs::create_symlink(f.parent_path() / "elsewhere.png", f / "notes.png");
       },
       "link-outside", "notes.png", 0, true},
      {"a picture named in capitals",
       [](const fs::path& f) { writePng(f / "shell" / "Surface0002.png", 8, 8); },
       "surface-misnamed", "shell/Surface0002.png", 0, true},
      {"a file never read", [](const fs::path& f) { writeFile(f / "notes.txt", "x"); },
       "ignored-file", "notes.txt", 0, true},
      {"a hidden folder", [](const fs::path& f) { fs::rename(f, f.parent_path() / ".mine"); },
       "hidden-folder", "", 0, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path folder = dir.path() / "ghosts_ext" / "mine";
    writeGoodGhost(folder);
    c.breakIt(folder);
    // Needed for the hidden-folder row, whose change renames the ghost folder itself; in the other
    // rows the folder stays where it was.
    if (!fs::exists(folder)) folder = dir.path() / "ghosts_ext" / ".mine";
    const GhostCheck check = checkGhostFolder(folder);
    // An ASSERT, because front() on an empty list is undefined; a row without findings therefore
    // ends the whole test.
    ASSERT_FALSE(check.findings.empty()) << c.what;
    // One fault can bring further findings with it, so the row fixes only the first; listed()
    // shows the others when the code differs.
    const GhostFinding& first = check.findings.front();
    EXPECT_EQ(first.code, c.code) << c.what << "\n" << listed(check);
    EXPECT_EQ(first.file, c.file) << c.what;
    EXPECT_EQ(first.line, c.line) << c.what;
    EXPECT_EQ(check.loads(), c.loads) << c.what;
    // Either language may be shown to the user, so both texts must be filled in.
    EXPECT_FALSE(first.ja.empty() || first.en.empty()) << c.what;
  }
}

TEST_F(GhostCheckerTest, ReportsEveryFaultNotOnlyTheFirst) {
  // The symbol [怒り] gives two findings by itself: two pictures allow ids 0 and 1 but not 7, and
  // the persona does not mention it. The mapping under OnClicked is the not-text error.
  writeFile(folder_ / "ghost.yaml",
            "face_symbols:\n  \"[普通]\": 0\n  \"[怒り]\": 7\nOnClicked: {a: b}\n");
  writePng(folder_ / "shell" / "surface0001.png", 8, 8, false);
  writeFile(folder_ / "readme.md", "x");
  const GhostCheck check = checkGhostFolder(folder_);
  std::vector<std::string> codes;
  for (const GhostFinding& f : check.findings) codes.push_back(f.code);
  // Errors first, then warnings, then notes.
  EXPECT_EQ(codes, (std::vector<std::string>{"no-name", "not-text", "surface-no-alpha",
                                             "face-symbol-no-surface", "face-symbol-untaught",
                                             "ignored-file"}))
      << listed(check);
  EXPECT_FALSE(check.loads());
}

TEST(ShippedGhostsCheck, BuiltInAndSampleGhostsGiveNoFinding) {
  // This test has no fixture class, so it sets up the offline rank file itself.
  OfflineTokenizer offline;
  const fs::path resources = binDir().parent_path() / "share" / "ostrelle";
  for (const char* ghost : {"ghosts/tovani", "ghosts/k-poro", "ghosts_ext/sample"}) {
    const GhostCheck check = checkGhostFolder(resources / ghost);
    EXPECT_TRUE(check.findings.empty()) << ghost << "\n" << listed(check);
    EXPECT_TRUE(check.loads()) << ghost;
  }
}

TEST(GhostFindingText, FollowsTheLocale) {
  const GhostFinding finding{Severity::Warning, "x", "ghost.yaml", 3, "日本語", "English"};
  EXPECT_EQ(describeFinding(finding, true), "ghost.yaml:3: 警告: 日本語");
  EXPECT_EQ(describeFinding(finding, false), "ghost.yaml:3: warning: English");
  struct Case {
    const char* lc_all;
    const char* lang;
    bool japanese;
  } cases[] = {{nullptr, "ja_JP.UTF-8", true},
               {"C", "ja_JP.UTF-8", false},
               {nullptr, "en_US.UTF-8", false},
               {"ja_JP.UTF-8", "C", true}};
  for (const auto& c : cases) {
    ScopedEnv all("LC_ALL", c.lc_all ? std::optional<std::string>(c.lc_all) : std::nullopt);
    // LC_MESSAGES ranks between LC_ALL and LANG, so a value from the machine running the test
    // could decide the result; unset, the rows compare only the other two. In the second row
    // LC_ALL=C wins over a Japanese LANG.
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(userPrefersJapanese(), c.japanese) << c.lang;
  }
}

}  // namespace
}  // namespace ostrelle::test
