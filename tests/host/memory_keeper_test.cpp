/*
 * Drives MemoryKeeper with a scripted service, and MemoryStore with a writer process that is
 * killed while it writes. Conversation lines go in through conversationSaved or logArchived, the
 * keeper's request reaches FakeService, and the folded answer is read back through requestMemory
 * or memoryState. Answers arrive asynchronously, so a test calls waitIdle or waitForRequests
 * before it looks at a result. The memories lie as one JSON file per ghost in a temporary folder
 * that outlives a replaced keeper, which is how a restart is imitated.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_output.h"
#include "host/memory_keeper.h"
#include "test_support.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PlainGhost : public Ghost {
 public:
  explicit PlainGhost(std::string folder) : Ghost(folder, "/ghosts/" + folder, {{"[笑い]", 1}}) {}
  ChatMessage Base() const override { return ChatMessage::user("persona of " + name()); }
};

ChatMessage typed(const std::string& text) {
  return ChatMessage::user(text);
}

// A stand-in for the chat service: records each memory request and answers with what the
// test sets, optionally holding the answer until the test lets it go.
class FakeService {
 public:
  // The returned function captures this, so the service must outlive every keeper that holds it.
  MemoryKeeper::Ask ask() {
    return [this](const MessageList& request, std::shared_ptr<chat::StopSignal> stop) {
      std::unique_lock lock(mutex_);
      // Recorded before the wait, so waitForRequests can see a request whose answer is still held.
      requests_.push_back(request);
      changed_.notify_all();
      // Waiting releases the mutex, which lets the test call hold() or requests() meanwhile. A
      // stop does not notify changed_ itself; it is noticed at the next wake-up or when the 20
      // seconds run out.
      changed_.wait_for(lock, 20s, [&] { return !held_ || (stop && stop->stopped()); });
      // Read after the wait, so an answer set while a request is held applies to that request too.
      // It runs under the mutex and must not call back into this service.
      return answer_(request);
    };
  }
  // The counter: a message's content bytes, so a test sets sizes exactly.
  static int count(const MessageList& messages) {
    int total = 0;
    // A message without content adds nothing. Kana take three bytes each in UTF-8, so ハルカ counts
    // as 9.
    for (const auto& m : messages)
      if (const auto* c = m.find("content")) total += static_cast<int>(c->size());
    return total;
  }
  void answer(std::function<std::string(const MessageList&)> a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  // Counts requests since the service was made, so a caller that wants a new one passes the
  // earlier size plus one. False means that the time ran out.
  bool waitForRequests(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return requests_.size() >= n; });
  }
  std::vector<MessageList> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MessageList> requests_;
  bool held_ = false;
  // The two headings split the answer into about_user and story; the undo test expects exactly
  // these two texts back, without the headings.
  std::function<std::string(const MessageList&)> answer_ = [](const MessageList&) {
    return std::string(
        "【ユーザーについて】\n- 名前はハルカ\n【これまでの物語】\nはじめて話した。");
  };
};

// The keeper is declared after the folder, the service, the mutexes and the values its callbacks
// use, so it is destroyed before them. Keep that order when adding members.
class MemoryKeeperTest : public ::testing::Test {
 public:  // the cases' steps reach in through a reference
  MemoryKeeperTest() { keeper = make(); }

  // In "keeper = make()" the new keeper is built before the old one is destroyed, so the old one
  // should have no update pending by then.
  std::unique_ptr<MemoryKeeper> make() {
    MemoryKeeper::Options options;
    options.first_retry = 0ms;  // a failed update may be tried again at the next exchange
    auto made = std::make_unique<MemoryKeeper>(
        dir.path() / "memory", service.ask(), &FakeService::count,
        [this](const std::string& notice) {
          std::lock_guard lock(told_mutex);
          told.push_back(notice);
        },
        [this] {
          std::lock_guard lock(current_mutex);
          return current;
        },
        options);
    made->setEnabled(true);
    made->ghostEntered(*current);
    return made;
  }
  // The current ghost is swapped first, so the keeper's callback already gives the new one. The
  // lock is dropped before ghostEntered because that callback takes the same mutex, which is not
  // recursive.
  void enter(std::shared_ptr<const Ghost> ghost) {
    {
      std::lock_guard lock(current_mutex);
      current = ghost;
    }
    keeper->ghostEntered(*ghost);
  }
  // One exchange per line the user types, on the ghost's running log; then waits for the
  // update that the third line since the last one makes due.
  void talk(const Ghost& ghost, const std::vector<std::string>& lines) {
    // The log grows across calls and each save passes all of it, not just the new exchange: after
    // three lines it holds the persona and six messages. The keeper has to work out which lines
    // are new.
    MessageList& log = logs[ghost.path()];
    if (log.empty()) log.push_back(ghost.Base());
    for (const std::string& line : lines) {
      log.push_back(typed(line));
      log.push_back(ChatMessage::assistant("[笑い]" + line + "なんですね"));
      keeper->conversationSaved(ghost, log, {});
    }
    // A failed ASSERT here leaves only talk(); the test that called it goes on.
    ASSERT_TRUE(keeper->waitIdle(20s));
  }
  std::string memoryOf(const Ghost& ghost) { return keeper->requestMemory(ghost); }

  test::TempDir dir;
  FakeService service;
  std::mutex current_mutex;
  std::shared_ptr<const Ghost> tovani = std::make_shared<PlainGhost>("tovani");
  std::shared_ptr<const Ghost> poron = std::make_shared<PlainGhost>("k-poro");
  std::shared_ptr<const Ghost> current = tovani;
  std::mutex told_mutex;
  std::vector<std::string> told;
  std::unique_ptr<MemoryKeeper> keeper;
  std::map<std::string, MessageList> logs;
};

// Two typed lines ask for nothing and the third makes one request, which carries the earlier lines
// as well.
TEST_F(MemoryKeeperTest, AFactToldIsFoldedInKeptAcrossARestartAndKeptApartPerGhost) {
  talk(*tovani, {"私はハルカです", "緑茶が好き"});
  EXPECT_TRUE(service.requests().empty());  // two typed lines: not due yet
  talk(*tovani, {"またね"});
  ASSERT_EQ(service.requests().size(), 1u);
  const std::string asked = *service.requests()[0].back().find("content");
  EXPECT_NE(asked.find("ユーザー: 私はハルカです"), std::string::npos) << asked;
  EXPECT_NE(memoryOf(*tovani).find("- 名前はハルカ"), std::string::npos);

  const fs::path file = dir.path() / "memory" / "tovani.json";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A restart reads it back; the other ghost has a memory of its own.
  keeper = make();
  EXPECT_NE(memoryOf(*tovani).find("- 名前はハルカ"), std::string::npos);
  EXPECT_EQ(memoryOf(*poron), "");
  enter(poron);
  service.answer([](const MessageList&) { return std::string("ぽろんの物語"); });
  // An archived log is folded in with a single typed line; it does not wait for three as a running
  // conversation does.
  keeper->logArchived(*poron,
                      {poron->Base(), typed("ぽろん、こんにちは"), ChatMessage::assistant("やあ")});
  ASSERT_TRUE(keeper->waitIdle(20s));
  EXPECT_NE(memoryOf(*poron).find("ぽろんの物語"), std::string::npos);
  EXPECT_EQ(memoryOf(*poron).find("ハルカ"), std::string::npos);
  EXPECT_EQ(memoryOf(*tovani).find("ぽろん"), std::string::npos);
}

TEST_F(MemoryKeeperTest, AFailedEmptyOrOverLongAnswerKeepsTheOldMemoryAndIsTriedAgain) {
  talk(*tovani, {"a", "b", "c"});
  const std::string before = memoryOf(*tovani);
  ASSERT_NE(before, "");
  struct Case {
    const char* name;
    std::function<std::string(const MessageList&)> answer;
  };
  // Whitespace alone counts as empty. As count() measures bytes, the last answer comes to exactly
  // kMemoryTokenBudget on its own, and that is already refused.
  const std::vector<Case> cases = {
      {"the request fails",
       [](const MessageList&) -> std::string { throw std::runtime_error("HTTP 500"); }},
      {"an empty answer", [](const MessageList&) { return std::string(" \n"); }},
      {"over the budget", [](const MessageList&) { return std::string(kMemoryTokenBudget, 'x'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.answer(c.answer);
    const std::size_t asked = service.requests().size();
    const std::string err = test::captureOutput([&] {
                              talk(*tovani, {c.name + std::string(" 1"), c.name + std::string(" 2"),
                                             c.name + std::string(" 3")});
                            }).err;
    // With first_retry at zero, any of the three exchanges may ask again, so only growth is
    // certain, not an exact number.
    EXPECT_GT(service.requests().size(), asked);
    EXPECT_NE(err.find("was not updated"), std::string::npos) << err;
    EXPECT_EQ(memoryOf(*tovani), before);
  }
  // The lines that could not be folded in are still waiting, and go with the next try.
  service.answer([](const MessageList&) { return std::string("新しい物語"); });
  // One line is enough here, because the nine lines from the failed cases are still waiting and
  // the count of three is long passed.
  talk(*tovani, {"g"});
  const std::string asked = *service.requests().back().back().find("content");
  EXPECT_NE(asked.find("ユーザー: the request fails 1"), std::string::npos) << asked;
  EXPECT_NE(memoryOf(*tovani).find("新しい物語"), std::string::npos);
}

// Each case holds an answer in flight, changes something, then releases the answer and expects the
// memory to be as it was just before the release.
TEST_F(MemoryKeeperTest, AResultThatComesAfterASwitchAPauseOrAnEditIsDropped) {
  struct Case {
    const char* name;
    std::function<void(MemoryKeeperTest&)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"switched to another ghost", [](MemoryKeeperTest& t) { t.enter(t.poron); }},
      {"switched away and back",
       [](MemoryKeeperTest& t) {
         t.enter(t.poron);
         t.enter(t.tovani);
       }},
      {"paused", [](MemoryKeeperTest& t) { EXPECT_FALSE(t.keeper->pauseMemory("tovani", true)); }},
      {"edited",
       [](MemoryKeeperTest& t) {
         EXPECT_FALSE(t.keeper->saveMemory("tovani", {"", "手で書いた"}));
       }},
      {"memory turned off", [](MemoryKeeperTest& t) { t.keeper->setEnabled(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case an empty memory. An empty result means success; a refusal would be a text.
    // Forgetting must also lift the pause left by the "paused" case, or the next case would never
    // get its request.
    EXPECT_FALSE(keeper->forgetMemory("tovani"));
    keeper->setEnabled(true);
    enter(tovani);
    service.hold(true);
    const std::size_t asked = service.requests().size();
    // Built by hand, since talk() would wait for an update that is being held.
    MessageList log = {tovani->Base()};
    for (const char* line : {"a", "b", "c"}) {
      log.push_back(typed(line + std::string(c.name)));
      log.push_back(ChatMessage::assistant("うん"));
      keeper->conversationSaved(*tovani, log, {});
    }
    ASSERT_TRUE(service.waitForRequests(asked + 1));
    c.meanwhile(*this);
    // Empty in each case but "edited", where it is the hand-written text.
    const std::string kept = keeper->memoryState().memory.story;
    service.hold(false);
    ASSERT_TRUE(keeper->waitIdle(20s));
    // Three of the cases leave another ghost in front or memory off; both are put back so that
    // memoryState speaks of tovani, and so that the next round's forgetMemory is accepted.
    enter(tovani);
    keeper->setEnabled(true);
    EXPECT_EQ(keeper->memoryState().memory.story, kept);
    EXPECT_EQ(keeper->memoryState().memory.about_user, "");
  }
}

TEST_F(MemoryKeeperTest, TheWindowsActionsEditUndoPauseAndForget) {
  talk(*tovani, {"a", "b", "c"});
  service.answer([](const MessageList&) { return std::string("二回目の物語"); });
  talk(*tovani, {"d", "e", "f"});
  MemoryState state = keeper->memoryState();
  EXPECT_EQ(state.ghost_name, "tovani");
  EXPECT_EQ(state.memory.story, "二回目の物語");
  ASSERT_TRUE(state.can_undo);

  // Undo goes back one step, to the result of the first update, and restores both parts. It cannot
  // be repeated.
  EXPECT_FALSE(keeper->undoMemoryUpdate("tovani"));
  EXPECT_EQ(keeper->memoryState().memory, (MemoryText{"- 名前はハルカ", "はじめて話した。"}));
  EXPECT_FALSE(keeper->memoryState().can_undo);

  // An edit is what the next request carries; one over the budget is refused.
  EXPECT_FALSE(keeper->saveMemory("tovani", {"- 猫が好き", "手で書いた物語"}));
  EXPECT_NE(memoryOf(*tovani).find("手で書いた物語"), std::string::npos);
  const auto refused = keeper->saveMemory("tovani", {"", std::string(kMemoryTokenBudget + 1, 'x')});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("長すぎます"), std::string::npos);
  EXPECT_NE(memoryOf(*tovani).find("手で書いた物語"), std::string::npos);

  // Paused: the memory is still used, but nothing is asked for or folded in.
  EXPECT_FALSE(keeper->pauseMemory("tovani", true));
  // Three typed lines would make an update due, so an unchanged number of requests shows that the
  // pause held it back.
  const std::size_t asked = service.requests().size();
  talk(*tovani, {"x", "y", "z"});
  EXPECT_EQ(service.requests().size(), asked);
  EXPECT_NE(memoryOf(*tovani).find("手で書いた物語"), std::string::npos);
  // The pause is stored with the memory and survives a restart.
  keeper = make();
  EXPECT_TRUE(keeper->memoryState().paused);

  // A window opened before a switch acts on nothing.
  enter(poron);
  // The action names the ghost its window was opened for. As poron is now in front, it is refused
  // with a text and tovani's memory stays.
  const auto stale = keeper->forgetMemory("tovani");
  ASSERT_TRUE(stale);
  EXPECT_NE(stale->find("切り替わった"), std::string::npos);
  EXPECT_NE(memoryOf(*tovani).find("手で書いた物語"), std::string::npos);
  enter(tovani);

  // Forgotten: the file is gone and requests carry nothing.
  EXPECT_FALSE(keeper->forgetMemory("tovani"));
  EXPECT_EQ(memoryOf(*tovani), "");
  EXPECT_FALSE(fs::exists(dir.path() / "memory" / "tovani.json"));
  keeper = make();
  EXPECT_EQ(memoryOf(*tovani), "");
}

TEST_F(MemoryKeeperTest, MemoryOffCarriesNothingAndAsksNothing) {
  keeper->setEnabled(false);
  talk(*tovani, {"a", "b", "c"});
  keeper->logArchived(*tovani, {tovani->Base(), typed("a"), ChatMessage::assistant("b")});
  EXPECT_TRUE(keeper->waitIdle(20s));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(memoryOf(*tovani), "");
  // The fixture has already built and enabled a keeper, so neither of those may create the folder;
  // only a stored memory does.
  EXPECT_FALSE(fs::exists(dir.path() / "memory"));
}

TEST_F(MemoryKeeperTest, ABrokenFileIsKeptAsideToldOnceAndTheGhostGoesOnWithout) {
  const fs::path file = dir.path() / "memory" / "tovani.json";
  fs::create_directories(file.parent_path());
  test::writeFile(file, "{\"version\": 1, \"about_user\": ");
  // A new keeper is needed to meet the broken file. It is made outside the capture, so the error
  // line has to come while requestMemory runs, and the second call must not repeat the notice.
  keeper = make();
  std::string err = test::captureOutput([&] {
                      EXPECT_EQ(memoryOf(*tovani), "");
                      EXPECT_EQ(memoryOf(*tovani), "");
                    }).err;
  EXPECT_EQ(told.size(), 1u);
  EXPECT_NE(err.find("tovani.json"), std::string::npos);
  EXPECT_EQ(test::readFile(fs::path(file.string() + ".bak")), "{\"version\": 1, \"about_user\": ");
  talk(*tovani, {"a", "b", "c"});  // and it starts a memory afresh
  EXPECT_NE(memoryOf(*tovani).find("ハルカ"), std::string::npos);
}

// A writer killed at any moment leaves the old file or the new one, never a broken one.
TEST(MemoryStore, AWriteCutShortLeavesTheOldOrTheNewFile) {
  test::TempDir dir;
  const MemoryStore store(dir.path() / "memory");
  GhostMemory memory;
  memory.current = {"- 名前はハルカ", std::string(20000, 'a')};
  // Written before any child starts, so there is a whole file to fall back on even if the first
  // child is killed before it finishes a write.
  store.write("tovani", memory);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      GhostMemory next = memory;
      for (int i = 0;; ++i) {
        // Length and letter change with each write: i = 8 gives 20001 times 'j'. The loop has no
        // end, so the child never returns into the test runner and stops only when killed.
        next.current.story = std::string(20000 + i % 7, static_cast<char>('b' + i % 20));
        store.write("tovani", next);
      }
    }
    // The delay runs from 2 to 21 ms over the rounds, so the kill lands at different points of a
    // write.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const MemoryStore::Read read = store.read("tovani");
    ASSERT_FALSE(read.problem) << *read.problem;
    EXPECT_EQ(read.memory.current.about_user, "- 名前はハルカ");
  }
}

}  // namespace
}  // namespace ostrelle
