// The ghost menu's catalogue: handed out at once, re-read off the main thread only when the
// ghost folders changed, kept as it was when a read hangs or fails.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "capture_output.h"
#include "host/catalogue_keeper.h"
#include "test_support.h"

namespace ostrelle {
namespace {

using namespace std::chrono_literals;

// A stand-in for the ghost folders: a version that the stamp shows, a catalogue that the
// read gives, and a read that can be held (a definition file that does not answer) or fail.
class Folders {
 public:
  CatalogueStamp stamp() {
    ++stamps_;
    std::lock_guard lock(mutex_);
    return {{"ghosts_ext", std::filesystem::file_time_type(std::chrono::seconds(version_))}};
  }
  GhostCatalogue read() {
    std::unique_lock lock(mutex_);
    ++reads_;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return !held_; });  // bounded: a failed test ends
    if (!failure_.empty()) throw std::runtime_error(failure_);
    return catalogue_;
  }
  void change(GhostCatalogue catalogue, bool held = false, std::string failure = "") {
    std::lock_guard lock(mutex_);
    ++version_;
    catalogue_ = std::move(catalogue);
    held_ = held;
    failure_ = std::move(failure);
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool waitForReads(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return reads_ >= n; });
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  std::atomic<int> stamps_{0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int version_ = 0;
  int reads_ = 0;
  bool held_ = false;
  std::string failure_;
  GhostCatalogue catalogue_;
};

const GhostCatalogue kFirst = {{"/r/ghosts/tovani", "トヴァニ"}};
const GhostCatalogue kSecond = {{"/r/ghosts/tovani", "トヴァニ"}, {"/s/ghosts_ext/a", "A"}};

// The entries, asked for on another thread: fails the test when they take more than a
// second (the caller is the event loop), instead of hanging it.
GhostMenuEntries entriesAtOnce(const CatalogueKeeper& keeper) {
  auto asked = std::async(std::launch::async, [&] { return keeper.entries(); });
  // A read that hangs holds the worker until the test lets it go: a call that waited for it
  // would not come back within this guard at all, however slow the machine.
  if (asked.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the entries waited for a read";
    asked.wait();
  }
  return asked.get();
}

// Polls the entries until `done` holds; false after 20 s.
template <class Done>
bool entriesBecome(const CatalogueKeeper& keeper, Done done) {
  return test::eventually([&] { return done(keeper.entries()); });
}

// A keeper of `folders` that checks them every 5 ms.
CatalogueKeeper keeperOf(const std::shared_ptr<Folders>& folders) {
  return CatalogueKeeper([folders] { return folders->read(); },
                         [folders] { return folders->stamp(); }, 5ms);
}

TEST(CatalogueKeeper, ReadsAgainOnlyWhenTheFoldersChanged) {
  auto shared = std::make_shared<Folders>();  // the worker may outlive the test's frame
  Folders& folders = *shared;
  folders.change(kFirst);
  CatalogueKeeper keeper = keeperOf(shared);
  EXPECT_EQ(keeper.readNow(), kFirst);
  const int stamps = folders.stamps_;
  EXPECT_EQ(entriesAtOnce(keeper).ghosts, kFirst);
  ASSERT_TRUE(test::eventually([&] { return folders.stamps_ >= stamps + 5; }));  // checks went by
  EXPECT_EQ(folders.reads(), 1);

  folders.change(kSecond);
  EXPECT_TRUE(entriesBecome(keeper, [](const auto& e) { return e.ghosts == kSecond; }));
  EXPECT_EQ(folders.reads(), 2);
}

TEST(CatalogueKeeper, AHangingReadLeavesTheLastCatalogueAtHand) {
  auto shared = std::make_shared<Folders>();  // the worker may outlive the test's frame
  Folders& folders = *shared;
  folders.change(kFirst);
  CatalogueKeeper keeper = keeperOf(shared);
  keeper.readNow();
  folders.change(kSecond, /*held=*/true);
  keeper.entries();
  ASSERT_TRUE(folders.waitForReads(2));  // the worker is stuck in the read now
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entriesAtOnce(keeper).ghosts, kFirst);
  folders.release();
  EXPECT_TRUE(entriesBecome(keeper, [](const auto& e) { return e.ghosts == kSecond; }));
}

TEST(CatalogueKeeper, AFailedReadKeepsTheLastCatalogueAndSaysWhy) {
  auto shared = std::make_shared<Folders>();  // the worker may outlive the test's frame
  Folders& folders = *shared;
  folders.change(kFirst);
  CatalogueKeeper keeper = keeperOf(shared);
  keeper.readNow();
  folders.change(kSecond, false, "cannot list /s/ghosts_ext: Permission denied");
  // The failure's line is written before the problem is shown.
  bool problem_shown = false;
  const std::string err =
      test::captureOutput([&] {
        problem_shown = entriesBecome(keeper, [](const auto& e) { return e.problem.has_value(); });
      }).err;
  ASSERT_TRUE(problem_shown);
  const GhostMenuEntries entries = keeper.entries();
  EXPECT_EQ(entries.ghosts, kFirst);
  EXPECT_EQ(entries.problem, "cannot list /s/ghosts_ext: Permission denied");

  folders.change(kSecond);  // mended: the next check reads it, and the problem is gone
  EXPECT_TRUE(entriesBecome(keeper, [](const auto& e) { return e.ghosts == kSecond; }));
  EXPECT_EQ(keeper.entries().problem, std::nullopt);
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
}

}  // namespace
}  // namespace ostrelle
