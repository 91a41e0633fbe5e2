// Packing a ghost and installing an archive: hostile archives are refused whole, leaving
// nothing behind; a good one installs under a fresh name and loads.

#include "ghosts/ghost_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ghost_maker_fixture.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts/ghost_checker.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle::test {
namespace {

namespace fs = std::filesystem;

// One entry of an archive written for a test.
struct Entry {
  // The defaults let a row state only what is special about it: {"g/f", "x"} is a regular file,
  // while links, devices and zero-filled entries set the later arguments. In the initialisers the
  // name in parentheses is the parameter, not the member.
  Entry(std::string path, std::string data = {}, unsigned type = AE_IFREG, std::string link = {},
        bool hardlink = false, std::uint64_t zeros = 0)
      : path(std::move(path)),
        data(std::move(data)),
        type(type),
        link(std::move(link)),
        hardlink(hardlink),
        zeros(zeros) {}
  std::string path;
  std::string data;
  unsigned type;
  std::string link;  // symbolic link target, or the hard link's first name
  bool hardlink;
  std::uint64_t zeros;  // instead of `data`: this many zero bytes, size not declared
};

// Zip is the default; the rows with a hard link and a device file are written as tar.
enum class Format { zip, tar };

// Returns void because the ASSERT macros of GoogleTest leave the function with a bare return. A
// failure here ends only this function and marks the test as failed, while the caller goes on.
void writeArchive(const fs::path& file, const std::vector<Entry>& entries,
                  Format format = Format::zip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  if (format == Format::zip) {
    archive_write_set_format_zip(a.get());
    // The lowest level of real compression, as one case sends 1 GiB of zeros through it.
    archive_write_set_options(a.get(), "zip:compression-level=1");
  } else {
    archive_write_set_format_pax_restricted(a.get());
  }
  ASSERT_EQ(archive_write_open_filename(a.get(), file.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.link.c_str());
    if (e.hardlink) archive_entry_set_hardlink(entry.get(), e.link.c_str());
    // A zero-filled entry gets no size in its header, so a reader learns how large it is only by
    // unpacking it.
    if (e.type == AE_IFREG && !e.hardlink && e.zeros == 0)
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
    ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK)
        << e.path << ": " << archive_error_string(a.get());
    if (e.zeros > 0) {
      const std::string block(1 << 20, '\0');
      // Writes whole blocks of 1 MiB, so 1 << 30 takes 1024 rounds, and a count that is no
      // multiple would be rounded up.
      for (std::uint64_t n = 0; n < e.zeros; n += block.size())
        archive_write_data(a.get(), block.data(), block.size());
    } else if (!e.data.empty()) {
      archive_write_data(a.get(), e.data.data(), e.data.size());
    }
  }
  // Closing writes the end of the archive and can fail. Doing it here shows the error, which the
  // deleter would drop.
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

// The entries of a good ghost in the folder `top` of an archive.
std::vector<Entry> goodEntries(const std::string& top, const fs::path& scratch) {
  writeGoodGhost(scratch);
  // The files are read back from a ghost on disk, so the entries match what the fixture calls
  // good. ghost.yaml stays first, since a later test replaces entry 0 to break the definition.
  std::vector<Entry> entries;
  for (const char* file :
       {"ghost.yaml", "prompt_template.txt", "shell/surface0000.png", "shell/surface0001.png"})
    entries.push_back({top + "/" + file, readFile(scratch / file)});
  return entries;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so the names are sorted to be compared with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Every test starts with one ghost, "existing", in the target folder. It is the name clash for a
// good install and, after a refusal, the only name that may be there.
class GhostArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ghosts_ext_ = dir_.path() / "data" / "ghosts_ext";
    writeGoodGhost(ghosts_ext_ / "existing");
  }

  OfflineTokenizer offline_;
  TempDir dir_;
  fs::path ghosts_ext_;
};

TEST_F(GhostArchiveTest, PackedGhostInstallsUnderAFreshNameAndLoads) {
  const fs::path maker = dir_.path() / "work" / "existing";
  writeGoodGhost(maker);
  writeFile(maker / "messages.json", "[]");  // the maker's own conversation stays home
  const fs::path archive = dir_.path() / ghostArchiveName(maker);
  EXPECT_EQ(archive.filename(), "existing.ostrelle-ghost");
  // The path is resolved before its name is taken: existing/shell/.. is the folder "existing", not
  // "..".
  EXPECT_EQ(ghostArchiveName(maker / "shell" / ".."), "existing.ostrelle-ghost");
  packGhost(maker, archive);

  const InstalledGhost installed = installGhostArchive(archive, ghosts_ext_);
  // The folder name is taken: the existing ghost stays as it was.
  EXPECT_EQ(installed.folder, ghosts_ext_ / "existing-2");
  EXPECT_EQ(installed.name, "テスト");
  EXPECT_EQ(namesIn(ghosts_ext_), (std::vector<std::string>{"existing", "existing-2"}));
  // messages.json was in the packed folder but must not arrive.
  EXPECT_EQ(namesIn(installed.folder),
            (std::vector<std::string>{"ghost.yaml", "prompt_template.txt", "shell"}));
  EXPECT_EQ(readFile(installed.folder / "shell" / "surface0001.png"),
            readFile(maker / "shell" / "surface0001.png"));
  EXPECT_EQ(loadGhost(installed.folder.string(), dir_.path())->name(), "テスト");
  EXPECT_EQ(loadShell(installed.folder.string())->size(), 2);

  // A hand-made zip of the folder's contents, at its root, is named after the archive.
  writeArchive(dir_.path() / "ルナ.zip",
               {{"ghost.yaml", kGoodDefinition},
                {"prompt_template.txt", kGoodPersona},
                {"shell/surface0000.png", readFile(maker / "shell" / "surface0000.png")}});
  // This zip has no top folder to take a name from, so the stem of the archive's own name serves:
  // ルナ.zip becomes ルナ.
  EXPECT_EQ(installGhostArchive(dir_.path() / "ルナ.zip", ghosts_ext_).folder,
            ghosts_ext_ / "ルナ");
}

TEST_F(GhostArchiveTest, HostileArchivesAreRefusedWithTheirReasonLeavingNothing) {
  const fs::path scratch = dir_.path() / "scratch";
  const auto good = [&] { return goodEntries("g", scratch); };
  // Adds the given entries to a complete good ghost, so the refusal can only come from them.
  const auto with = [&](std::vector<Entry> extra, Format format = Format::zip) {
    return std::make_pair(
        [extra, good] {
          // A lambda called on the spot builds the joined list. It copies `extra` and `good`,
          // while `good` itself still refers to `scratch`, which lives as long as the test.
          std::vector<Entry> all = good();
          all.insert(all.end(), extra.begin(), extra.end());
          return all;
        }(),
        format);
  };
  std::vector<Entry> many = good();
  // With the four good files this makes 10,004 entries, all of them empty, so the count is the
  // reason to refuse and not the size.
  for (int k = 0; k < 10000; ++k) many.push_back({"g/f" + std::to_string(k), ""});
  std::vector<Entry> broken = good();
  broken[0].data = "face_symbols: {}\n";  // no name: the menu would leave it out

  struct Case {
    const char* what;
    std::pair<std::vector<Entry>, Format> archive;
    std::string reason;
  } cases[] = {
      {"a path with ..", with({{"g/../../evil.txt", "x"}}), "outside"},
      {"an absolute path", with({{"/tmp/evil.txt", "x"}}), "absolute"},
      {"a symbolic link", with({{"g/link", "", AE_IFLNK, "/etc/passwd"}}), "symbolic link"},
      {"a hard link", with({{"g/hard", "", AE_IFREG, "g/ghost.yaml", true}}, Format::tar),
       "hard link"},
      {"a device file", with({{"g/dev", "", AE_IFCHR}}, Format::tar), "device"},
      {"ten thousand files", {many, Format::zip}, "too many entries"},
      {"a file of 1 GiB", with({{"g/huge.bin", "", AE_IFREG, "", false, 1ull << 30}}),
       "unpacks to more than"},
      {"the same name twice", with({{"g/ghost.yaml", "name: other\n"}}), "twice"},
      {"a broken ghost", {broken, Format::zip}, "no `name`"},
      {"no ghost", {{{"a/readme.txt", "x"}}, Format::zip}, "no ghost.yaml"},
  };
  for (const auto& c : cases) {
    // One path serves all rows and is written over each time. It lies outside ghosts_ext, so it
    // does not show up in the listing below.
    const fs::path archive = dir_.path() / "hostile.ostrelle-ghost";
    writeArchive(archive, c.archive.first, c.archive.second);
    EXPECT_TRUE(throwsContaining<GhostArchiveRefused>(
        [&] { installGhostArchive(archive, ghosts_ext_); }, c.reason))
        << c.what;
    // Checked after every row, so a half-unpacked folder or a temporary one fails under the case
    // that left it.
    EXPECT_EQ(namesIn(ghosts_ext_), std::vector<std::string>{"existing"}) << c.what;
    EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt")) << c.what;
  }
  // Not an archive at all.
  writeFile(dir_.path() / "text.ostrelle-ghost", "just text");
  // Plain text has no entries to judge, so here the message must mention the zip format itself.
  EXPECT_TRUE(throwsContaining<GhostArchiveRefused>(
      [&] { installGhostArchive(dir_.path() / "text.ostrelle-ghost", ghosts_ext_); }, "zip"));
  EXPECT_EQ(namesIn(ghosts_ext_), std::vector<std::string>{"existing"});
}

TEST_F(GhostArchiveTest, PackRefusesWhatCannotBeShared) {
  const fs::path maker = dir_.path() / "work" / "mine";
  writeGoodGhost(maker);
  // The link points to a file of the same ghost, and packing still refuses it: a link is turned
  // down for what it is, wherever it leads.
  fs::create_symlink(maker / "prompt_template.txt", maker / "copy.txt");
  const fs::path archive = dir_.path() / "mine.ostrelle-ghost";
  EXPECT_TRUE(throwsContaining<GhostArchiveRefused>([&] { packGhost(maker, archive); }, "link"));
  // With the link gone and the pictures removed, the second refusal can only come from the ghost
  // not loading.
  fs::remove(maker / "copy.txt");
  fs::remove_all(maker / "shell");
  EXPECT_TRUE(
      throwsContaining<GhostArchiveRefused>([&] { packGhost(maker, archive); }, "does not load"));
  EXPECT_FALSE(fs::exists(archive));
  // Only the two working folders remain, so a refused packing leaves no unfinished file beside the
  // target either.
  EXPECT_EQ(namesIn(dir_.path()), (std::vector<std::string>{"data", "work"}));
}

}  // namespace
}  // namespace ostrelle::test
