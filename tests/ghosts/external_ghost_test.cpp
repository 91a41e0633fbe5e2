// The external ghost model: ghost.yaml, its defaults, failures and the persona file's place.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ghosts/ghost_catalogue.h"
#include "ghosts_ext_models/default.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;
using ExternalGhost = ghosts_ext_models::default_::Ghost;

// Every test works on one external ghost in ghosts_ext/mine; the parent's name is what makes
// loadGhost take it for an external one. load() writes ghost.yaml and loads it, and failure()
// turns a refusal into its message. The clock is fixed before each test, so text that depends on
// the time cannot change between two calls that are compared.
class ExternalGhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setGhostClock([] { return std::time_t{1680339903}; });
    folder_ = dir_.path() / "ghosts_ext" / "mine";
    fs::create_directories(folder_);
  }
  // The clock is set through a free function and outlives the fixture, so it is reset here to keep
  // later tests from inheriting the fixed time.
  void TearDown() override { setGhostClock(nullptr); }

  // Overwrites ghost.yaml at each call but leaves the other files in the folder, so one test can
  // try several definitions against the same persona files.
  std::shared_ptr<const Ghost> load(const std::string& yaml) {
    writeFile(folder_ / "ghost.yaml", yaml);
    return loadGhost(folder_.string(), dir_.path());
  }
  // The failure message of loading `yaml`, or "" when it loads.
  std::string failure(const std::string& yaml) {
    try {
      // Only GhostLoadError is caught: any other exception escapes and fails the test, so a load
      // that breaks in another way is not taken for a refusal.
      load(yaml);
    } catch (const GhostLoadError& e) {
      return e.what();
    }
    return "";
  }
  std::string content(const ChatMessage& message) { return *message.find("content"); }

  TempDir dir_;
  fs::path folder_;
};

TEST_F(ExternalGhostTest, DefaultsForEverythingButTheName) {
  // This is the persona file used when the definition gives neither `base` nor `basefile`.
  writeFile(folder_ / "prompt_template.txt", "人格です");
  const auto ghost = load("name: ミナ\n");
  ASSERT_NE(dynamic_cast<const ExternalGhost*>(ghost.get()), nullptr);
  EXPECT_EQ(ghost->name(), "ミナ");
  EXPECT_EQ(ghost->path(), folder_.string());
  EXPECT_TRUE(ghost->face_symbols().empty());
  // Each message is its prompt followed by this text, so the expectations below add it to the bare
  // prompt and compare the whole content.
  const std::string status = ghost->params();
  EXPECT_EQ(content(ghost->Base()), "人格です" + status);
  EXPECT_EQ(content(ghost->OnBoot()), "起動しました。" + status);
  EXPECT_EQ(content(ghost->OnClicked()), "{ユーザーアクション: 体をつつく}" + status);
  EXPECT_EQ(content(ghost->OnInterval()), "{ランダムトーク}" + status);
  EXPECT_EQ(content(ghost->OnClose()), "さようなら\u3000{コマンド: シャットダウン}" + status);
}

TEST_F(ExternalGhostTest, OwnPromptsFaceSymbolsInFileOrderAndNoname) {
  const auto ghost = load(
      "base: じかに書いた人格\n"
      "OnBoot: おはよう\n"
      "OnClicked: ''\n"
      "face_symbols:\n  '[笑い]': 3\n  '[普通]': 0\n  '[泣き]': -1\n");
  EXPECT_EQ(ghost->name(), "noname");
  const std::string status = ghost->params();
  EXPECT_TRUE(status.ends_with("キャラクタ: noname"));
  EXPECT_EQ(content(ghost->Base()), "じかに書いた人格" + status);
  EXPECT_EQ(content(ghost->OnBoot()), "おはよう" + status);
  EXPECT_EQ(content(ghost->OnClicked()), status);  // an empty prompt is used as it is
  EXPECT_EQ(content(ghost->OnInterval()), "{ランダムトーク}" + status);
  // Sorting by symbol would put [普通] first, so the expected list shows the order of the file. Zero
  // and negative numbers are accepted as well.
  EXPECT_EQ(ghost->face_symbols(), (FaceSymbols{{"[笑い]", 3}, {"[普通]", 0}, {"[泣き]", -1}}));
}

TEST_F(ExternalGhostTest, BaseWinsOverBasefileEvenWhenThatFileIsMissing) {
  // missing.txt is never created, so a load that looked for it despite `base` would throw here.
  const auto ghost = load("name: a\nbase: これ\nbasefile: missing.txt\n");
  // The line break after the persona belongs to the appended status text, so matching it shows
  // that the persona ends right there.
  EXPECT_TRUE(content(ghost->Base()).starts_with("これ\n"));
}

TEST_F(ExternalGhostTest, BasefileInsideTheFolder) {
  writeFile(folder_ / "persona.txt", "ペルソナ");
  writeFile(folder_ / "texts" / "deep.txt", "深い");
  // The target is relative and resolves next to the link, so the real file still lies in the
  // ghost's folder. Links as such are not refused.
  fs::create_symlink("persona.txt", folder_ / "alias.txt");  // a link that stays inside
  EXPECT_TRUE(content(load("basefile: persona.txt\n")->Base()).starts_with("ペルソナ\n"));
  EXPECT_TRUE(content(load("basefile: texts/deep.txt\n")->Base()).starts_with("深い\n"));
  EXPECT_TRUE(content(load("basefile: alias.txt\n")->Base()).starts_with("ペルソナ\n"));
}

TEST_F(ExternalGhostTest, EditsShowOnlyAfterTheNextLoad) {
  writeFile(folder_ / "prompt_template.txt", "前");
  // Loading reads both files into the ghost. The rewrites below must not reach this object, so a
  // conversation keeps one persona.
  const auto ghost = load("OnBoot: 前\n");
  writeFile(folder_ / "prompt_template.txt", "後");
  writeFile(folder_ / "ghost.yaml", "OnBoot: 後\n");
  EXPECT_TRUE(content(ghost->Base()).starts_with("前\n"));
  EXPECT_TRUE(content(ghost->OnBoot()).starts_with("前\n"));
}

TEST_F(ExternalGhostTest, FailureTexts) {
  // Calls loadGhostExt directly, because load() would first write the ghost.yaml that has to be
  // missing.
  EXPECT_TRUE(test::throwsExactly<GhostLoadError>([&] { loadGhostExt(folder_.string()); },
                                                  "ghost.yaml not found"));
  // The message names the file that was looked for: the default one here, then the one from
  // `basefile`, also when its name is not ASCII.
  EXPECT_EQ(failure("name: a\n"), "prompt_template.txt not found");
  EXPECT_EQ(failure("name: a\nbasefile: persona.txt\n"), "persona.txt not found");
  EXPECT_EQ(failure("name: a\nbasefile: 日本語.txt\n"), "日本語.txt not found");
}

TEST_F(ExternalGhostTest, FilesAboveTheirBoundFailTheLoad) {
  // 4,194,305 bytes, one more than 4 MiB. small.txt below has exactly 4,194,304 and must load, so
  // the bound itself is still allowed.
  writeFile(folder_ / "prompt_template.txt", std::string(4 * 1024 * 1024 + 1, 'p'));
  writeFile(folder_ / "small.txt", std::string(4 * 1024 * 1024, 'p'));
  struct BoundCase {
    std::string yaml;
    std::string message;  // "" when the ghost loads
  };
  // The last row gives its persona inline, so the oversized default persona file plays no part and
  // only the definition's own size can fail it.
  const std::vector<BoundCase> cases = {
      {"name: a\n", "prompt_template.txt: the file is larger than 4 MiB"},
      {"name: a\nbasefile: small.txt\n", ""},
      {"name: a\nbase: b\n# " + std::string(1024 * 1024, 'y') + "\n",
       "ghost.yaml: the file is larger than 1 MiB"},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string message = failure(c.yaml);
    // Any text ends with an empty string, so the case that must load needs its own exact
    // comparison.
    if (c.message.empty()) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_TRUE(message.ends_with(c.message)) << message;
    }
  }
}

// A persona or definition that is no regular file fails the load at once, with its reason.
TEST_F(ExternalGhostTest, FilesThatAreNotRegularFilesFailTheLoadWithoutWaiting) {
  ASSERT_EQ(::mkfifo((folder_ / "prompt_template.txt").c_str(), 0600), 0);
  // Has to exist before the first load and stay alive through the loads after it, so that a read
  // waiting on the FIFO ends in a failed test.
  const test::FifoUnblocker unblock_persona(folder_ / "prompt_template.txt");
  EXPECT_TRUE(failure("name: a\n").ends_with("a FIFO, not a regular file")) << failure("name: a\n");
  fs::create_directories(folder_ / "persona");
  EXPECT_TRUE(failure("name: a\nbasefile: persona\n").ends_with("a folder, not a regular file"));

  // The FIFO has to go first, since writing to its path would feed the FIFO instead of making a
  // file. With a readable persona in place, only the definition can fail the last load.
  fs::remove(folder_ / "prompt_template.txt");
  writeFile(folder_ / "prompt_template.txt", "p");
  // mkfifo does not replace an existing path, and the loads above left a ghost.yaml here.
  fs::remove(folder_ / "ghost.yaml");
  ASSERT_EQ(::mkfifo((folder_ / "ghost.yaml").c_str(), 0600), 0);
  const test::FifoUnblocker unblock_definition(folder_ / "ghost.yaml");
  // load() would write into ghost.yaml, which is now the FIFO, so the loader is called directly.
  EXPECT_TRUE(test::throwsContaining<GhostLoadError>([&] { loadGhostExt(folder_.string()); },
                                                     "a FIFO, not a regular file"));
}

TEST_F(ExternalGhostTest, ValuesOfTheWrongKindNameTheirKey) {
  struct Case {
    const char* yaml;
    const char* named;
  } cases[] = {
      {"name: [a, b]\nbase: x\n", "`name`"},
      {"base: {a: b}\n", "`base`"},
      {"OnBoot: [おはよう]\nbase: x\n", "`OnBoot`"},
      {"OnClose: {a: 1}\nbase: x\n", "`OnClose`"},
      {"basefile: [p.txt]\n", "`basefile`"},
      {"face_symbols: [a, b]\nbase: x\n", "`face_symbols`"},
      {"face_symbols: {'[笑い]': smile}\nbase: x\n", "[笑い]"},
      {"face_symbols: {'[笑い]': 1.5}\nbase: x\n", "[笑い]"},
      {"face_symbols: {'[笑い]': [1]}\nbase: x\n", "[笑い]"},
      {"face_symbols: {'[笑い]': 99999999999}\nbase: x\n", "[笑い]"},
  };
  // The folder holds no prompt_template.txt, so rows about other keys carry a `base`; otherwise
  // the missing persona could be what fails. A face number must be a whole number that fits: 1.5
  // and 99999999999 are refused, not rounded or cut, and the message names the symbol at fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_NE(failure(c.yaml).find(c.named), std::string::npos) << failure(c.yaml);
  }
}

TEST_F(ExternalGhostTest, DefinitionThatIsNotAMappingFails) {
  // An empty file, a list, a bare scalar and YAML that does not parse. Only the failure counts
  // here, not its wording.
  for (const char* yaml : {"", "- a\n- b\n", "just text\n", "name: [unclosed\n"}) {
    SCOPED_TRACE(yaml);
    EXPECT_NE(failure(yaml), "");
  }
}

// A user-supplied ghost must not be able to read other files of the user and send them
// to the chat service.
TEST_F(ExternalGhostTest, BasefileLeavingTheFolderFailsTheLoad) {
  // Two levels above the ghost's folder, so "../../secret.txt" reaches it: mine, then ghosts_ext,
  // then the temporary folder.
  writeFile(dir_.path() / "secret.txt", "秘密");
  // Has to exist so that "sub/../../../secret.txt" resolves: one step in, then three out.
  fs::create_directories(folder_ / "sub");
  fs::create_symlink(dir_.path() / "secret.txt", folder_ / "link.txt");
  // A linked folder leads out although "outside/secret.txt" has no "..", so judging the text of
  // the path is not enough; the resolved place decides.
  fs::create_symlink(dir_.path(), folder_ / "outside");
  const std::string absolute = (dir_.path() / "secret.txt").string();
  for (const std::string& basefile :
       {absolute, std::string("../../secret.txt"), std::string("sub/../../../secret.txt"),
        std::string("link.txt"), std::string("outside/secret.txt"), std::string("..")}) {
    SCOPED_TRACE(basefile);
    const std::string message = failure("name: a\nbasefile: '" + basefile + "'\n");
    // The refusal must name the key, which sets it apart from a plain "not found": secret.txt
    // exists and could be read.
    EXPECT_NE(message.find("`basefile`"), std::string::npos) << message;
    EXPECT_EQ(message.find("秘密"), std::string::npos);
  }
}

}  // namespace
}  // namespace ostrelle
