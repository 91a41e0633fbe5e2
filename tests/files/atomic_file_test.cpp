// One-step file replacement: what a failed or interrupted write leaves, and the permission
// bits of what it makes.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "capture_output.h"
#include "files/atomic_file.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::folderEntries;
using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(AtomicFile, FailedWriteLeavesTheEarlierContent) {
  TempDir dir;
  const fs::path file = dir.path() / "messages.json";
  writeFileAtomically(file, "earlier");
  EXPECT_EQ(readFile(file), "earlier");

  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(writeFileAtomically(file, std::string(100000, 'x')), std::runtime_error);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(readFile(file), "earlier");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"messages.json"});

  // A target that cannot be replaced: the failure names it, nothing is left behind.
  writeFile(dir.path() / "busy" / "inside", "x");
  EXPECT_TRUE(test::throwsContaining<std::runtime_error>(
      [&] { writeFileAtomically(dir.path() / "busy", "new"); }, "busy"));
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"busy", "messages.json"}));
}

TEST(AtomicFile, KeepsThePermissionBitsOfTheReplacedFile) {
  TempDir dir;
  const fs::path file = dir.path() / "data.yaml";
  writeFile(file, "a: b\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  writeFileAtomically(file, "a: c\n");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A write killed part-way leaves its temporary file: the next write beside it, or the
// cleanup at start, removes it once its writer is gone, and touches nothing else.
TEST(AtomicFile, TemporariesOfEndedWritersAreRemovedAndNothingElse) {
  const std::string dead = std::to_string(test::endedProcessId());
  const std::string own = std::to_string(::getpid());
  struct Leftover {
    std::string name;
    bool removed;
  };
  const std::vector<Leftover> leftovers = {
      {".messages.json.tmp-" + dead + "-0", true},
      {".messages.json.tmp-" + dead + "-12", true},
      {".messages.json.tmp-" + own + "-0", false},  // a write of this process in progress
      {".messages.json.tmp-1-0", false},            // a running process
      {".messages.json.tmp-" + dead, false},
      {".messages.json.tmp-" + dead + "-", false},
      {".messages.json.tmp-" + dead + "-0x", false},
      {".messages.json.tmp-" + dead + "-0.bak", false},
      {".messages.json.tmp--0", false},
      {".messages.json.tmp-+" + dead + "-0", false},
      {"messages.json.tmp-" + dead + "-0", false},
      {".data.yaml.tmp-" + dead + "-0", false},  // another target's
      {".messages.json.copying", false},
  };
  for (const bool by_write : {false, true}) {
    SCOPED_TRACE(by_write ? "by the next write" : "by the cleanup");
    TempDir dir;
    const fs::path file = dir.path() / "messages.json";
    for (const Leftover& l : leftovers) writeFile(dir.path() / l.name, "[]");
    if (by_write) {
      writeFileAtomically(file, "[]");
    } else {
      removeStaleTemporaries(file);
    }
    for (const Leftover& l : leftovers)
      EXPECT_EQ(fs::exists(dir.path() / l.name), !l.removed) << l.name;
  }
  TempDir empty;
  EXPECT_NO_THROW(removeStaleTemporaries(empty.path() / "missing" / "messages.json"));
}

// The stores hold the user's conversations and settings: new ones are the user's alone.
TEST(AtomicFile, NewFilesAndFoldersAreTheUsersAloneAndExistingOnesKeepTheirBits) {
  const mode_t old_umask = ::umask(022);
  TempDir dir;
  const fs::path folder = dir.path() / "data" / "ostrelle";
  fs::create_directories(dir.path() / "data");
  fs::permissions(dir.path() / "data", fs::perms(0755), fs::perm_options::replace);
  createPrivateFolders(folder);
  createPrivateFolders(folder);  // present already: nothing to do
  writeFileAtomically(folder / "messages.json", "[]");
  writeFile(folder / "data.yaml", "a: b\n");
  fs::permissions(folder / "data.yaml", fs::perms(0644), fs::perm_options::replace);
  writeFileAtomically(folder / "data.yaml", "a: c\n");
  ::umask(old_umask);

  EXPECT_EQ(fs::status(dir.path() / "data").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(folder / "messages.json").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(folder / "data.yaml").permissions(), fs::perms(0644));
  writeFile(dir.path() / "plain", "x");
  EXPECT_THROW(createPrivateFolders(dir.path() / "plain" / "below"), std::runtime_error);
}

}  // namespace
}  // namespace ostrelle
