// The ghost catalogue, the search by folder name, the sample copy and ghost loading.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "capture_output.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts_ext_models/default.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Each test gets its own temporary folder, with "res" in the place of the installed resources and
// "save" in that of the user's data. The writers differ in the definition's file name,
// ghost_info.yaml for a built-in ghost and ghost.yaml for an external one, and the path helpers
// give the folder strings the catalogue is expected to hold. Neither root exists until a test
// writes into it, which the tests for missing roots and a missing sample depend on.
class CatalogueTest : public ::testing::Test {
 protected:
  fs::path resources() const { return dir_.path() / "res"; }
  fs::path savedir() const { return dir_.path() / "save"; }
  void builtin(const std::string& folder, const std::string& yaml) {
    writeFile(resources() / "ghosts" / folder / "ghost_info.yaml", yaml);
  }
  void external(const std::string& folder, const std::string& yaml) {
    writeFile(savedir() / "ghosts_ext" / folder / "ghost.yaml", yaml);
  }
  std::string builtinPath(const std::string& folder) const {
    return (resources() / "ghosts" / folder).string();
  }
  std::string externalPath(const std::string& folder) const {
    return (savedir() / "ghosts_ext" / folder).string();
  }
  GhostCatalogue catalogue() const { return getGhostInfos(resources(), savedir()); }

  TempDir dir_;
};

TEST_F(CatalogueTest, BuiltinFirstThenExternalEachSortedByDefinitionPath) {
  builtin("tovani", "name: トヴァニ\n");
  builtin("k-poro", "name: ぽろん\n");
  builtin(".hidden", "name: 隠れ\n");
  fs::create_directories(resources() / "ghosts" / "no-definition");
  external("sample", "name: サンプル\n");
  external("a", "name: A\n");
  external("a-b", "name: A\n");  // "-" sorts below "/": a-b/ghost.yaml before a/ghost.yaml
  external(".trash", "name: ごみ\n");
  fs::create_directories(savedir() / "ghosts_ext" / "empty");
  writeFile(savedir() / "ghosts_ext" / "stray.yaml", "name: x\n");

  // Folder names alone would sort the other way, since "a" is a prefix of "a-b". Both ghosts named
  // A stay, as equal names are not merged, while dot folders, folders without a definition and the
  // stray file leave no entry.
  EXPECT_EQ(catalogue(), (GhostCatalogue{{builtinPath("k-poro"), "ぽろん"},
                                         {builtinPath("tovani"), "トヴァニ"},
                                         {externalPath("a-b"), "A"},
                                         {externalPath("a"), "A"},
                                         {externalPath("sample"), "サンプル"}}));
}

TEST_F(CatalogueTest, MissingRootsGiveAnEmptyCatalogue) {
  EXPECT_TRUE(catalogue().empty());
}

TEST_F(CatalogueTest, DefinitionWithoutATextNameIsLeftOutAndReported) {
  builtin("tovani", "name: トヴァニ\n");
  // Five ways to have no usable name: the key is absent, the top level is a list, the YAML does
  // not parse, the name is itself a list, and the file is empty.
  external("noname", "OnBoot: やあ\n");
  external("list", "- name\n");
  external("broken", "name: [unclosed\n");
  external("listname", "name: [a]\n");
  external("empty", "");
  GhostCatalogue found;
  // The scan runs inside the capture and hands its result out through `found`, so the list and the
  // reports come from the same run.
  const std::string err = test::captureOutput([&] { found = catalogue(); }).err;
  EXPECT_EQ(found, (GhostCatalogue{{builtinPath("tovani"), "トヴァニ"}}));
  // Each report must hold the path of its folder, so the user can tell which ghost was left out.
  for (const char* folder : {"noname", "list", "broken", "listname", "empty"})
    EXPECT_NE(err.find(externalPath(folder)), std::string::npos) << folder << "\n" << err;
}

// A definition file is read only up to its bound, so a huge one costs nothing.
TEST_F(CatalogueTest, DefinitionLargerThanOneMebibyteIsLeftOutAndReported) {
  builtin("tovani", "name: トヴァニ\n");
  // The filler alone is 1,048,576 bytes, exactly 1 MiB, and the name line pushes the file over. It
  // is a YAML comment, so size is the only thing wrong with this definition.
  external("huge", "name: 大きい\n# " + std::string(1024 * 1024, 'x') + "\n");
  // 1000 * 1024 is 1,024,000 bytes, which leaves 24,576 below the bound for the other few bytes.
  external("fits", "name: 収まる\n# " + std::string(1000 * 1024, 'x') + "\n");
  GhostCatalogue found;
  const std::string err = test::captureOutput([&] { found = catalogue(); }).err;
  EXPECT_EQ(found, (GhostCatalogue{{builtinPath("tovani"), "トヴァニ"},
                                   {externalPath("fits"), "収まる"}}));
  EXPECT_NE(err.find(externalPath("huge")), std::string::npos) << err;
  EXPECT_NE(err.find("larger than 1 MiB"), std::string::npos) << err;
}

// A definition that cannot be read at all (a folder of that name, a FIFO that nobody writes,
// a device) leaves out its own ghost only, with the reason; nothing waits on it.
TEST_F(CatalogueTest, UnreadableDefinitionsAreLeftOutAndReported) {
  builtin("tovani", "name: トヴァニ\n");
  external("fine", "name: 元気\n");
  // A folder sits where the definition file is expected, so the path exists but cannot be read as
  // a file.
  fs::create_directories(savedir() / "ghosts_ext" / "folder" / "ghost.yaml");
  fs::create_directories(savedir() / "ghosts_ext" / "fifo");
  const fs::path fifo = savedir() / "ghosts_ext" / "fifo" / "ghost.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(savedir() / "ghosts_ext" / "device");
  // /dev/zero never reaches an end, so a read without a bound would not return. The expected
  // reason names the device, which means the link is followed before the kind is judged.
  fs::create_symlink("/dev/zero", savedir() / "ghosts_ext" / "device" / "ghost.yaml");
  const test::FifoUnblocker unblock(fifo);  // a read that waits on the FIFO fails, not hangs
  GhostCatalogue found;
  const std::string err = test::captureOutput([&] { found = catalogue(); }).err;
  EXPECT_EQ(found,
            (GhostCatalogue{{builtinPath("tovani"), "トヴァニ"}, {externalPath("fine"), "元気"}}));
  for (const char* reason : {"a folder, not a regular file", "a FIFO, not a regular file",
                             "a character device, not a regular file"})
    EXPECT_NE(err.find(reason), std::string::npos) << reason << "\n" << err;
}

TEST_F(CatalogueTest, SearchComparesFolderNamesAndPrefersBuiltinGhosts) {
  builtin("tovani", "name: トヴァニ\n");
  external("tovani", "name: 偽トヴァニ\n");
  // The display name here equals another ghost's folder name. Searching "mina" must find it and
  // searching "tovani" must not.
  external("mina", "name: tovani\n");
  const GhostCatalogue found = catalogue();
  EXPECT_EQ(searchGhostPathFromName(found, "tovani"), builtinPath("tovani"));
  EXPECT_EQ(searchGhostPathFromName(found, "mina"), externalPath("mina"));
  // A display name, the first letters of a folder name, the name of the parent folder and an empty
  // query must all find nothing: only a whole folder name matches.
  for (const char* query : {"トヴァニ", "tovan", "ghosts", ""}) {
    EXPECT_TRUE(test::throwsExactly<GhostNotFound>([&] { searchGhostPathFromName(found, query); },
                                                   "発見できませんでした"))
        << query;
  }
}

TEST_F(CatalogueTest, LoadGhostLooksOnlyAtTheParentFolderName) {
  // This folder lies outside both roots. Its parent being called ghosts_ext is enough for the
  // external model.
  writeFile(dir_.path() / "elsewhere" / "ghosts_ext" / "x" / "ghost.yaml", "name: X\nbase: b\n");
  const auto external_ghost =
      loadGhost((dir_.path() / "elsewhere" / "ghosts_ext" / "x").string(), resources());
  EXPECT_NE(dynamic_cast<const ghosts_ext_models::default_::Ghost*>(external_ghost.get()), nullptr);
  EXPECT_EQ(external_ghost->name(), "X");

  // No such folder is created, nor any definition under the resources. The parent is not
  // ghosts_ext, so the last part "k-poro" picks the built-in ghost, whose path then points into
  // the resources.
  const auto builtin_ghost =
      loadGhost((dir_.path() / "elsewhere" / "k-poro").string(), resources());
  EXPECT_EQ(builtin_ghost->name(), "ぽろん");
  EXPECT_EQ(builtin_ghost->path(), builtinPath("k-poro"));
  // "x" has no ghosts_ext parent here and is no built-in name either, so no model is left to load
  // it.
  EXPECT_THROW(loadGhost((dir_.path() / "x").string(), resources()), GhostLoadError);
}

TEST_F(CatalogueTest, SampleCopyOverwritesShippedFilesAndKeepsTheRest) {
  const fs::path shipped = resources() / "ghosts_ext" / "sample";
  writeFile(shipped / "ghost.yaml", "name: サンプル\n");
  writeFile(shipped / "shell" / "surface0000.png", "png0");
  writeFile(shipped / "tools" / "run.sh", "#!/bin/sh\n");
  // `replace` sets exactly these bits, whatever the umask gave, so the comparison after the copy
  // has a known mode.
  fs::permissions(shipped / "tools" / "run.sh", fs::perms::owner_all | fs::perms::group_read,
                  fs::perm_options::replace);
  // 400 days back, far enough that a copy stamped with the current time cannot pass for one that
  // kept the time of its source.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(shipped / "ghost.yaml", old_time);

  locateSampleGhostsExt(resources(), savedir());
  const fs::path copied = savedir() / "ghosts_ext" / "sample";
  EXPECT_EQ(readFile(copied / "shell" / "surface0000.png"), "png0");
  EXPECT_EQ(fs::last_write_time(copied / "ghost.yaml"), old_time);
  EXPECT_EQ(fs::status(copied / "tools" / "run.sh").permissions(),
            fs::perms::owner_all | fs::perms::group_read);

  // The user edits the copy, talks to the sample and adds a file; then the next start.
  writeFile(copied / "ghost.yaml", "name: 改造\n");
  // The edited copy is made read-only too, so putting back the shipped file must not depend on
  // being able to open the old one for writing.
  fs::permissions(copied / "ghost.yaml", fs::perms::owner_read, fs::perm_options::replace);
  writeFile(copied / "messages.json", "[]");
  writeFile(copied / "shell" / "surface0009.png", "mine");
  // The second call must put back the content and mode of the shipped files, and leave alone the
  // files that have no shipped counterpart.
  locateSampleGhostsExt(resources(), savedir());
  EXPECT_EQ(readFile(copied / "ghost.yaml"), "name: サンプル\n");
  EXPECT_EQ(fs::status(copied / "ghost.yaml").permissions(),
            fs::status(shipped / "ghost.yaml").permissions());
  EXPECT_EQ(readFile(copied / "messages.json"), "[]");
  EXPECT_EQ(readFile(copied / "shell" / "surface0009.png"), "mine");
  // The walk covers every depth, so a temporary name left behind in shell/ or tools/ is found as
  // well.
  for (const auto& entry : fs::recursive_directory_iterator(copied))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".copying")) << entry.path();
}

// A shipped file or folder may be a symbolic link (packaging shares identical pictures that
// way): it is copied as its content, to its own place in the sample, and nothing outside is
// written.
TEST_F(CatalogueTest, SampleFilesThatAreLinksAreCopiedToTheirOwnPlace) {
  const fs::path shipped = resources() / "ghosts_ext" / "sample";
  writeFile(shipped / "ghost.yaml", "name: サンプル\n");
  writeFile(resources() / "shared" / "picture.png", "shared-png");
  fs::create_directories(shipped / "shell");
  fs::create_symlink(resources() / "shared" / "picture.png", shipped / "shell" / "surface0000.png");
  // Three steps up from res/ghosts_ext/sample/shell is res, so this reaches the same picture. The
  // same link text in the copy would start from save/ghosts_ext/sample/shell and point to
  // save/shared instead.
  fs::create_symlink("../../../shared/picture.png", shipped / "shell" / "surface0001.png");
  fs::create_directory_symlink(resources() / "shared", shipped / "extra");  // a linked folder

  locateSampleGhostsExt(resources(), savedir());
  EXPECT_EQ(readFile(savedir() / "ghosts_ext" / "sample" / "extra" / "picture.png"), "shared-png");
  const fs::path copied = savedir() / "ghosts_ext" / "sample" / "shell";
  for (const char* name : {"surface0000.png", "surface0001.png"}) {
    SCOPED_TRACE(name);
    // symlink_status does not follow links, so a copy that is still a link fails here even if its
    // target is a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copied / name)));
    EXPECT_EQ(readFile(copied / name), "shared-png");
  }
  // save/shared is where the relative link would lead if it were carried over and written through.
  EXPECT_FALSE(fs::exists(savedir() / "shared"));
  EXPECT_EQ(readFile(resources() / "shared" / "picture.png"), "shared-png");
}

// Nothing is written under the resources, so there is no sample to copy, and that must be an
// exception rather than a silent return.
TEST_F(CatalogueTest, MissingSampleFailsThePlacing) {
  EXPECT_THROW(locateSampleGhostsExt(resources(), savedir()), std::runtime_error);
}

}  // namespace
}  // namespace ostrelle
