// Shells: which files are surfaces, their order, and surface ids.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "ghosts/ghost_catalogue.h"
#include "ghosts/shell.h"
#include "test_support.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Checks how a folder of files becomes the list of surfaces that ids point into. File names that
// match are kept as full paths and sorted as text, and an id is a position in that list, counted
// from the end when negative. Shell takes the shell folder itself, while loadShell takes the ghost
// folder and looks in its shell subfolder. The files hold dummy text or nothing, because listing
// goes by name.
TEST(Shell, MatchesSurfaceFilesCaseSensitively) {
  TempDir dir;
  const fs::path shell_dir = dir.path() / "shell";
  // A digit must follow "surface" directly and the name must end in ".png"; what stands between is
  // free, as in surface7b.png and surface9.x.png.
  const char* surfaces[] = {"surface0.png", "surface0000.png", "surface7b.png", "surface9.x.png"};
  const char* others[] = {"surface.png",      "surfaceA.png",        "Surface0000.png",
                          "surface0000.PNG",  "surface0000.png.bak", "xsurface0.png",
                          "surface0.png.png~"};
  for (const char* name : surfaces) writeFile(shell_dir / name, "png");
  for (const char* name : others) writeFile(shell_dir / name, "png");
  fs::create_directories(shell_dir / "surface5.png");  // a folder is no surface

  const Shell shell(shell_dir.string());
  EXPECT_EQ(shell.path(), shell_dir.string());
  std::vector<std::string> expected;
  for (const char* name : surfaces) expected.push_back((shell_dir / name).string());
  // A directory is read in no fixed order, so the comparison also checks the sorting. surface0.png
  // comes before surface0000.png because '.' sorts before '0'.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shell.surfaces(), expected);
}

TEST(Shell, SurfaceIdsFollowTheSortedPathsNotTheDigits) {
  TempDir dir;
  const fs::path shell_dir = dir.path() / "shell";
  writeFile(shell_dir / "surface2.png", "");
  writeFile(shell_dir / "surface10.png", "");
  const Shell shell(shell_dir.string());
  const std::string ten = (shell_dir / "surface10.png").string();
  const std::string two = (shell_dir / "surface2.png").string();
  // '1' sorts before '2', so surface10.png gets id 0 although its number is higher.
  EXPECT_EQ(shell.getSurfacePathFromId(0), ten);
  EXPECT_EQ(shell.getSurfacePathFromId(1), two);
  EXPECT_EQ(shell.getSurfacePathFromId(-1), two);
  EXPECT_EQ(shell.getSurfacePathFromId(-2), ten);
  // With two surfaces the valid ids run from -2 to 1, so 2 and -3 are the first ones past each
  // end.
  for (int id : {2, -3, 1000}) {
    try {
      shell.getSurfacePathFromId(id);
      ADD_FAILURE() << "id " << id << " gave a path";
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find(std::to_string(id)), std::string::npos);
    }
  }
}

TEST(Shell, GapsInTheNumbersDoNotShiftIds) {
  TempDir dir;
  for (const char* name : {"surface0000.png", "surface0002.png", "surface0005.png"})
    writeFile(dir.path() / "shell" / name, "");
  const auto shell = loadShell(dir.path().string());
  // The files are numbered 0, 2 and 5, and id 1 means the second of them.
  EXPECT_EQ(fs::path(shell->getSurfacePathFromId(1)).filename(), "surface0002.png");
}

TEST(Shell, MissingOrEmptyFolderGivesNoSurfaces) {
  TempDir dir;
  EXPECT_TRUE(loadShell((dir.path() / "absent").string())->empty());
  fs::create_directories(dir.path() / "shell");
  const auto shell = loadShell(dir.path().string());
  EXPECT_TRUE(shell->empty());
  // Loading accepts a folder without surfaces; it is asking for an id that throws.
  EXPECT_THROW(shell->getSurfacePathFromId(0), std::out_of_range);
}

}  // namespace
}  // namespace ostrelle
