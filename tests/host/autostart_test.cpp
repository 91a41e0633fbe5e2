// Starting at login: the autostart entry written, read back and removed, its Exec line, and
// where it goes for the current user.

#include "host/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "throws.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::throwsContaining;
using test::writeFile;

// Checks the login entry that Autostart keeps as ostrelle.desktop in an autostart folder. enable()
// writes the file, isEnabled() reads it back and disable() removes it, so the file itself is the
// state. Most tests pass a temporary folder to the constructor; forCurrentUser() finds the folder
// from the environment, which is replaced for each row. The quoting of the program path is
// compared with fixed strings first and then put before the desktop's own validator, where that is
// installed.
TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir dir;
  const fs::path folder = dir.path() / "config" / "autostart";  // made on demand
  const Autostart autostart(folder, "/opt/ostrelle/bin/ostrelle");
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_NO_THROW(autostart.disable());  // nothing to remove

  autostart.enable();
  EXPECT_TRUE(autostart.isEnabled());
  EXPECT_EQ(autostart.entryFile(), folder / "ostrelle.desktop");
  const std::string text = readFile(folder / "ostrelle.desktop");
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  // The newlines on both sides make the search match a whole line and not part of a longer one.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/ostrelle/bin/ostrelle\"\n"), std::string::npos) << text;
  // Written in one step: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  autostart.enable();  // again: still one entry
  EXPECT_TRUE(autostart.isEnabled());

  autostart.disable();
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_FALSE(fs::exists(folder / "ostrelle.desktop"));
}

TEST(Autostart, AnEntrySwitchedOffByTheDesktopCountsAsDisabled) {
  TempDir dir;
  const Autostart autostart(dir.path(), "/usr/bin/ostrelle");
  writeFile(autostart.entryFile(),
            "[Desktop Entry]\nType=Application\nExec=ostrelle\nHidden=true\n");
  // The file is there, so its presence alone does not count as enabled: Hidden=true in it switches
  // the entry off.
  EXPECT_FALSE(autostart.isEnabled());
  autostart.enable();  // switched on again from the menu: our own entry replaces it
  EXPECT_TRUE(autostart.isEnabled());
}

TEST(Autostart, ExecQuotesThePathAndEscapesWhatTheEntryReserves) {
  struct Case {
    const char* program;
    // Escaping happens in two layers. Inside the quoted argument, a quote, a dollar sign, a
    // backquote and a backslash each get a backslash; then every backslash is doubled for the
    // entry's string value. One backslash in the path therefore ends up as four. A percent sign is
    // doubled, because alone it would start a field code.
    const char* exec;
  } cases[] = {
      {"/usr/bin/ostrelle", R"("/usr/bin/ostrelle")"},
      {"/home/a b/ostrelle", R"("/home/a b/ostrelle")"},
      {"/x/\"q\"/ostrelle", R"("/x/\\"q\\"/ostrelle")"},
      {"/x/$HOME/`id`/ostrelle", R"("/x/\\$HOME/\\`id\\`/ostrelle")"},
      {"/x/back\\slash/ostrelle", R"("/x/back\\\\slash/ostrelle")"},
      {"/x/100%f/ostrelle", R"("/x/100%%f/ostrelle")"},
      {"/ホーム/ostrelle", R"("/ホーム/ostrelle")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Autostart::execValue(c.program), c.exec) << c.program;
  // The value must fit on one line of the entry, so a path with a newline is refused.
  EXPECT_THROW(Autostart::execValue("/x/line\nbreak/ostrelle"), std::runtime_error);
}

TEST(Autostart, FailuresNameTheFile) {
  TempDir dir;
  // The folder's place is taken by a file: the folder cannot be made.
  writeFile(dir.path() / "autostart", "not a folder");
  EXPECT_TRUE(throwsContaining<std::runtime_error>(
      [&] { Autostart(dir.path() / "autostart", "/usr/bin/ostrelle").enable(); },
      (dir.path() / "autostart").string()));
  // The entry's place is taken by a folder that is not empty: it cannot be removed.
  const Autostart blocked(dir.path() / "other", "/usr/bin/ostrelle");
  // Makes the entry's own path a folder with a file in it. A plain remove fails on that even for
  // the superuser, whom permission bits would not stop.
  writeFile(blocked.entryFile() / "inside", "x");
  EXPECT_TRUE(throwsContaining<std::runtime_error>([&] { blocked.disable(); },
                                                   blocked.entryFile().string()));
}

TEST(Autostart, TheCurrentUsersFolderFollowsTheBaseDirectoryRules) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string config = (dir.path() / "config").string();
  struct Case {
    // None unsets the variable, while "" sets it to empty. Both fall back to .config under HOME,
    // and so does a relative path; without HOME as well there is no folder to find.
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<fs::path> folder;  // none: no folder can be found
  } cases[] = {
      {config, home, fs::path(config) / "autostart"},
      {std::nullopt, home, fs::path(home) / ".config/autostart"},
      {"", home, fs::path(home) / ".config/autostart"},
      {"relative/config", home, fs::path(home) / ".config/autostart"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, since the checks themselves do not say which variables
    // were set.
    SCOPED_TRACE(c.xdg_config_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home_env("HOME", c.home);
    if (!c.folder) {
      EXPECT_THROW(Autostart::forCurrentUser(), std::runtime_error);
      continue;
    }
    const Autostart autostart = Autostart::forCurrentUser();
    EXPECT_EQ(autostart.entryFile(), *c.folder / "ostrelle.desktop");
    // The entry starts the running program by its absolute path.
    autostart.enable();
    // On Linux this link leads to the running program, here the test binary, so that is the path
    // the entry must hold.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_NE(readFile(autostart.entryFile()).find("\nExec=" + Autostart::execValue(self) + "\n"),
              std::string::npos);
    // Three of the rows share the same folder under home, so an entry left behind would still be
    // there for the next one.
    autostart.disable();
  }
}

TEST(Autostart, TheEntryPassesTheDesktopEntryValidator) {
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    // A missing validator fails the test where CI is "true" and only skips it elsewhere, so a CI
    // run cannot pass without having checked the entry.
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << "desktop-file-validate is missing (desktop-file-utils)";
    GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils)";
  }
  TempDir dir;
  // Brings a space, a dollar sign, backquotes, quotes and a percent sign together in one path, so
  // the escaping is tried in combination.
  const Autostart autostart(dir.path(), "/home/a b/$x `y` \"z\" 100%/ostrelle");
  autostart.enable();
  // 2>&1 adds the error stream, because popen hands over only standard output.
  const std::string command = "desktop-file-validate '" + autostart.entryFile().string() + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string report;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) report += buffer;
  // pclose gives the exit status of the validator. The report has to be empty too, so a remark
  // that leaves the status at 0 still fails the test.
  EXPECT_EQ(::pclose(out), 0) << report;
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace ostrelle
