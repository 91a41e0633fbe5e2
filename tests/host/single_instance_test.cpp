// One instance per data folder: the lock, its release, and the request to show the
// character that a later start sends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <future>

#include "host/single_instance.h"
#include "test_support.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using Claim = SingleInstance::Claim;

TEST(SingleInstance, TheFirstHoldsTheLaterAsksItToShowAndTheLockGoesWithIt) {
  test::TempDir dir;
  // What a crashed instance leaves: a lock file and a socket file that no one serves.
  test::writeFile(dir.path() / ".instance.lock", "");
  test::writeFile(dir.path() / ".instance.socket", "");
  auto first = std::make_unique<SingleInstance>(dir.path());
  ASSERT_EQ(first->claim(), Claim::Held) << first->problem();
  int shown = 0;
  first->onShowRequest([&] { ++shown; });

  const SingleInstance second(dir.path());
  EXPECT_EQ(second.claim(), Claim::HeldByOther);
  // The running instance answers on its event loop; the later start waits on a thread.
  auto asked = std::async(std::launch::async, [&] { return second.askRunningToShow(); });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // a guard against a hang
  loop.exec();
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(shown, 1);

  first.reset();  // as at a process's end, a crash included
  EXPECT_EQ(SingleInstance(dir.path()).claim(), Claim::Held);
}

TEST(SingleInstance, AFolderWithoutAPlaceForTheLockIsUnlockableAndSaysWhy) {
  test::TempDir dir;
  const SingleInstance instance(dir.path() / "missing");
  EXPECT_EQ(instance.claim(), Claim::Unlockable);
  EXPECT_NE(instance.problem().find(".instance.lock"), std::string::npos) << instance.problem();
  EXPECT_FALSE(instance.askRunningToShow(100));
}

}  // namespace
}  // namespace ostrelle
