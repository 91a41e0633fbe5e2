// The host end to end: start sequence, ghost boot, key registration, ghost switch, key
// migration and the interval talk, with a temporary home, a recording front end and the
// real credential store.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "capture_output.h"
#include "ghosts/ghost_archive.h"
#include "host_fixture.h"
#include "stores/credential_store.h"
#include "stores/general_data.h"
#include "stores/messages_store.h"
#include "throws.h"
#include "tokenizer/load.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;
using test::content;
using test::readFile;
using test::Recorder;
using test::TempDir;
using test::writeFile;

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::secretServiceReady()) GTEST_SKIP() << "no Secret Service on this session bus";
    service_ = test::testService();
    test::writeResources(resources());
  }

  fs::path resources() const { return dir_.path() / "res"; }
  fs::path programDir() const { return dir_.path() / "bin"; }
  fs::path savedir() const { return dir_.path() / "save"; }
  fs::path dataFile() const { return savedir() / "data.yaml"; }
  std::string builtin(const char* folder) const {
    return (resources() / "ghosts" / folder).string();
  }
  std::string external(const char* folder) const {
    return (savedir() / "ghosts_ext" / folder).string();
  }
  KeychainCredentialStore store() const { return KeychainCredentialStore(service_); }

  BaseWare& makeHost() {
    host_ = test::makeRecordedHost(recorder_, std::make_unique<KeychainCredentialStore>(service_),
                                   AppFolders{resources(), savedir(), programDir()});
    return *host_;
  }
  BaseWare& boot() {
    BaseWare& host = makeHost();
    EXPECT_EQ(host.boot(), 0);
    return host;
  }
  // Where the ghost of `ghost_folder` keeps its log: built-in ghosts in the data folder,
  // external ones in their own folder.
  fs::path logFile(const std::string& ghost_folder) const {
    const fs::path folder(ghost_folder);
    if (folder.parent_path() == resources() / "ghosts")
      return savedir() / "ghosts" / folder.filename() / "messages.json";
    return folder / "messages.json";
  }
  MessageList log(const std::string& ghost_folder) const {
    return readMessagesFile(logFile(ghost_folder));
  }
  // The log holds exactly the ghost's base message.
  void expectFreshLog(const std::string& folder, const std::string& persona,
                      const std::string& name) const {
    const MessageList messages = log(folder);
    ASSERT_EQ(messages.size(), 1u) << folder;
    EXPECT_EQ(*messages[0].find("role"), "user");
    EXPECT_TRUE(content(messages[0]).starts_with(persona + "\n        ステータス:\n"));
    EXPECT_TRUE(content(messages[0]).ends_with("キャラクタ: " + name));
  }

  TempDir dir_;
  std::string service_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<BaseWare> host_;
};

using Events = std::vector<std::string>;

// Every file under `folder` with its content.
std::map<fs::path, std::string> snapshot(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path()] = readFile(entry.path());
  return files;
}

// Makes `folder` read-only for this process. The superuser writes through permission bits,
// so it gets a read-only bind mount in a mount namespace of this test's own. False when
// neither works here.
bool makeReadOnly(const fs::path& folder) {
  if (::geteuid() != 0) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      fs::permissions(entry.path(),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    fs::permissions(folder,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return true;
  }
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST_F(BootTest, FirstStartWithoutKeyShowsOnlyTheKeyDialog) {
  BaseWare& host = boot();
  EXPECT_EQ(recorder_->events(),
            (Events{"create image", "create talk", "create apiKey", "run", "apiKey.show"}));
  EXPECT_FALSE(host.ghost_booted());
  EXPECT_EQ(host.ghost()->path(), builtin("tovani"));
  EXPECT_EQ(host.shell()->size(), 4);
  EXPECT_EQ(readFile(savedir() / "ghosts_ext" / "sample" / "ghost.yaml"), "name: サンプル\n");
  EXPECT_FALSE(fs::exists(dataFile()));
  EXPECT_FALSE(fs::exists(logFile(builtin("tovani"))));

  // Registering a key (what the key dialog does) stores it and boots the ghost.
  host.setGeneralDataEntry("API_Key", "sk-registered");
  host.saveGeneralData();
  host.initilizeSetting();
  host.ghostBoot();
  EXPECT_TRUE(host.ghost_booted());
  EXPECT_EQ(store().read(), "sk-registered");
  EXPECT_EQ(readFile(dataFile()).find("sk-registered"), std::string::npos);
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  const Events events = recorder_->events();
  EXPECT_EQ(Events(events.begin() + 5, events.end()),
            (Events{"image.show", "talk.chatBackground_"}));

  // A later registration only stores the key.
  host.setGeneralDataEntry("API_Key", "sk-later");
  host.saveGeneralData();
  host.ghostBoot();
  EXPECT_EQ(store().read(), "sk-later");
  EXPECT_EQ(recorder_->events().size(), events.size());
}

TEST_F(BootTest, StoredKeyBootsTheGhostWithAFreshLog) {
  store().write("sk-stored");
  writeFile(logFile(builtin("tovani")),
            R"([{"role": "user", "content": "old"}, {"role": "assistant", "content": "old"}])");
  BaseWare& host = boot();
  EXPECT_EQ(recorder_->events(), (Events{"create image", "create talk", "create apiKey", "run",
                                         "image.show", "talk.chatBackground_"}));
  EXPECT_TRUE(host.ghost_booted());
  EXPECT_EQ(host.generalDataEntry("API_Key"), "sk-stored");
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  const auto chats = recorder_->chats();
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_TRUE(content(chats[0]).starts_with("起動しました。\n"));
  EXPECT_TRUE(content(chats[0]).ends_with("キャラクタ: トヴァニ"));
}

// A write cut short by a crash leaves a full copy of a store beside it; the next start
// removes such copies, and what it creates for the stores is the user's alone.
TEST_F(BootTest, StartRemovesLeftoversOfEndedWritesAndKeepsTheStoresPrivate) {
  store().write("sk-stored");
  const std::string dead = std::to_string(test::endedProcessId());
  const std::vector<fs::path> leftovers = {
      savedir() / (".data.yaml.tmp-" + dead + "-0"),
      savedir() / "ghosts" / "k-poro" / (".messages.json.tmp-" + dead + "-4"),
      fs::path(external("mine")) / (".messages.json.tmp-" + dead + "-1"),
  };
  const fs::path kept = fs::path(external("mine")) / (".messages.json.tmp-" + dead + "-1.mine");
  writeFile(fs::path(external("mine")) / "ghost.yaml", "name: 自作\nbase: b\n");
  for (const fs::path& file : {leftovers[0], leftovers[1], leftovers[2], kept})
    writeFile(file, "[]");
  fs::permissions(savedir(), fs::perms(0755), fs::perm_options::replace);

  boot();
  for (const fs::path& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(fs::status(savedir()).permissions(), fs::perms(0755));  // the user's own choice
  EXPECT_EQ(fs::status(savedir() / "ghosts" / "tovani" / "messages.json").permissions(),
            fs::perms(0600));

  TempDir fresh;
  host_ = test::makeRecordedHost(recorder_, std::make_unique<KeychainCredentialStore>(service_),
                                 AppFolders{resources(), fresh.path() / "new" / "save"});
  EXPECT_EQ(host_->boot(), 0);
  EXPECT_EQ(fs::status(fresh.path() / "new").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(fresh.path() / "new" / "save").permissions(), fs::perms(0700));
}

TEST_F(BootTest, StoredChoiceIsUsedOnlyWhileTheCatalogueListsIt) {
  struct Case {
    std::string stored;
    std::string expected;
  } cases[] = {
      {external("sample"), external("sample")},
      {builtin("k-poro"), builtin("k-poro")},
      {external("gone"), builtin("tovani")},
      {"/moved/resources/ghosts/k-poro", builtin("tovani")},
      {builtin("k-poro") + "/", builtin("tovani")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string data = "ghost: " + c.stored + "\nmodel: gpt-4o-mini\n";
    writeFile(dataFile(), data);
    BaseWare& host = boot();
    EXPECT_EQ(host.ghost()->path(), c.expected);
    EXPECT_EQ(host.shell()->path(), c.expected + "/shell");
    EXPECT_EQ(readFile(dataFile()), data);  // the entry stays until the next switch
    host_.reset();
  }
}

// A stored ghost that no longer loads must not lock the user out: the start goes on with
// the default ghost, says why, and keeps the choice so that the ghost comes back once fixed.
TEST_F(BootTest, StoredGhostThatNoLongerLoadsStartsTheDefaultAndSaysWhy) {
  store().write("sk-stored");
  const fs::path mine = external("mine");
  struct BrokenCase {
    std::string yaml;
    std::string reason_part;
  };
  const std::vector<BrokenCase> cases = {
      {"name: 自作\n", "prompt_template.txt not found"},
      {"name: 自作\nbasefile: ../../../secret.txt\n", "`basefile`"},
      {"name: 自作\nbase: b\nface_symbols: [a]\n", "`face_symbols`"},
      {"name: [unclosed\n", "not YAML"},
      {"base: b\n", "ghost.yaml"},
  };
  writeFile(mine / "shell" / "surface0000.png", "png");
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    writeFile(mine / "ghost.yaml", c.yaml);
    const std::string data = "ghost: " + mine.string() + "\n";
    writeFile(dataFile(), data);
    recorder_ = std::make_shared<Recorder>();
    BaseWare& host = boot();
    EXPECT_EQ(host.ghost()->path(), builtin("tovani"));
    const Events events = recorder_->events();
    ASSERT_EQ(events.size(), 7u);
    const std::string folder_name = c.yaml.starts_with("name: 自作") ? "自作" : "mine";
    EXPECT_TRUE(events[4].starts_with("error ゴースト「" + folder_name +
                                      "」を読み込めませんでした。トヴァニで起動します。\n"))
        << events[4];
    EXPECT_NE(events[4].find(c.reason_part), std::string::npos) << events[4];
    EXPECT_EQ(Events(events.begin() + 5, events.end()),
              (Events{"image.show", "talk.chatBackground_"}));
    EXPECT_EQ(readFile(dataFile()), data);
    host_.reset();
  }

  // Fixed, the ghost comes back at the next start, without a word.
  writeFile(mine / "ghost.yaml", "name: 自作\nbase: b\n");
  recorder_ = std::make_shared<Recorder>();
  EXPECT_EQ(boot().ghost()->path(), mine.string());
  for (const std::string& event : recorder_->events()) EXPECT_FALSE(event.starts_with("error"));
}

// The ghost menu is built on the event loop: a definition file that does not answer (here
// a FIFO nobody writes) must not hold it; the menu shows the catalogue read before.
TEST_F(BootTest, TheGhostMenuIsAtHandWhileADefinitionFileHangs) {
  BaseWare& host = boot();
  const GhostCatalogue before = host.ghostMenuEntries().ghosts;
  ASSERT_EQ(before.size(), 3u);
  const fs::path fifo = savedir() / "ghosts_ext" / "slow" / "ghost.yaml";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer's end, once the worker waits at the reader's; opening it lets the read end.
  auto answer = [&](const std::string& text, std::chrono::seconds patience) {
    for (auto end = std::chrono::steady_clock::now() + patience;
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // no reader yet
      EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
      return true;
    }
    return false;
  };
  struct Unblock {
    std::function<void()> run;
    ~Unblock() { run(); }
  } unblock{[&] {
    answer("", std::chrono::seconds(5));
  }};  // whatever happens, the worker is not left waiting

  for (int i = 0; i < 3; ++i) {
    auto asked = std::async(std::launch::async, [&] { return host.ghostMenuEntries(); });
    const bool at_once = asked.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!at_once) answer("", std::chrono::seconds(5));  // so that a failing run ends
    ASSERT_TRUE(at_once) << "the menu waited for the definition file";
    EXPECT_EQ(asked.get().ghosts, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(answer("name: 遅い\n", std::chrono::seconds(20)));
  const std::pair<std::string, std::string> slow{external("slow"), "遅い"};
  auto listed = [&] {
    const GhostCatalogue now = host.ghostMenuEntries().ghosts;
    return std::find(now.begin(), now.end(), slow) != now.end();
  };
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !listed() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(listed());
}

TEST_F(BootTest, MissingDefaultGhostEndsTheStartBeforeAnyWindow) {
  fs::remove_all(resources() / "ghosts" / "tovani");
  EXPECT_TRUE(
      test::throwsExactly<GhostNotFound>([&] { makeHost().boot(); }, "発見できませんでした"));
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(BootTest, StoredGhostWithoutSurfacesFallsBackToTheDefault) {
  fs::remove_all(resources() / "ghosts" / "k-poro" / "shell");
  writeFile(dataFile(), "ghost: " + builtin("k-poro") + "\n");
  BaseWare* host = nullptr;
  const std::string err = test::captureOutput([&] { host = &boot(); }).err;
  EXPECT_NE(err.find(builtin("k-poro")), std::string::npos) << err;
  EXPECT_EQ(host->ghost()->path(), builtin("tovani"));
}

TEST_F(BootTest, SwitchResetsTheNewLogGreetsAndStoresTheChoice) {
  store().write("sk-stored");
  BaseWare& host = boot();
  const std::size_t before = recorder_->events().size();
  host.changeGhost(builtin("k-poro"));
  const Events events = recorder_->events();
  EXPECT_EQ(Events(events.begin() + before, events.end()),
            (Events{"image.setSurfaceId_ 0", "talk.chatBackground_"}));
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  EXPECT_EQ(host.shell()->size(), 7);
  expectFreshLog(builtin("k-poro"), "ぽろんの人格です。", "ぽろん");
  EXPECT_TRUE(content(recorder_->chats().back()).ends_with("キャラクタ: ぽろん"));
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), builtin("k-poro"));

  // To the external sample, then the same ghost again: a full switch each time.
  host.changeGhost(external("sample"));
  expectFreshLog(external("sample"), "サンプルの人格です。", "サンプル");
  writeMessagesFile(logFile(external("sample")),
                    {ChatMessage::user("u"), ChatMessage::assistant("a")});
  host.changeGhost(external("sample"));
  expectFreshLog(external("sample"), "サンプルの人格です。", "サンプル");
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), external("sample"));
}

TEST_F(BootTest, FailedSwitchChangesNothing) {
  store().write("sk-stored");
  BaseWare& host = boot();
  host.changeGhost(builtin("k-poro"));
  const std::string data = readFile(dataFile());
  const std::string log_text = readFile(logFile(builtin("k-poro")));
  const std::size_t events = recorder_->events().size();

  writeFile(savedir() / "ghosts_ext" / "broken" / "ghost.yaml", "name: 壊れ\n");
  writeFile(savedir() / "ghosts_ext" / "blank" / "ghost.yaml", "name: 空\nbase: b\n");
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {external("broken"), "prompt_template.txt not found"},
      {external("absent"), "ghost.yaml not found"},
      {external("blank"), "surface"},
      {(dir_.path() / "nobody").string(), "nobody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(test::throwsContaining<std::exception>([&] { host.changeGhost(c.path); }, c.says));
    EXPECT_EQ(host.ghost()->path(), builtin("k-poro"));
    EXPECT_EQ(host.shell()->path(), builtin("k-poro") + "/shell");
    EXPECT_EQ(readFile(dataFile()), data);
    EXPECT_EQ(readFile(logFile(builtin("k-poro"))), log_text);
    EXPECT_EQ(recorder_->events().size(), events);
  }
  EXPECT_FALSE(fs::exists(logFile(external("blank"))));
}

TEST_F(BootTest, ASwitchReadsTheGhostAwayFromTheMainThreadAndTheLatestWins) {
  store().write("sk-stored");
  BaseWare& host = boot();
  // A definition file that never answers: a FIFO nobody writes.
  const fs::path stuck = savedir() / "ghosts_ext" / "stuck";
  fs::create_directories(stuck);
  ASSERT_EQ(::mkfifo((stuck / "ghost.yaml").c_str(), 0600), 0);
  std::vector<std::optional<std::string>> heard;
  const auto hear = [&](std::optional<std::string> failure) { heard.push_back(failure); };

  host.switchGhost(stuck.string(), hear);  // returns at once
  host.switchGhost(external("absent"), hear);
  ASSERT_TRUE(recorder_->runPosted());
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_TRUE(heard[0]);
  EXPECT_TRUE(heard[0]->starts_with("ゴーストを切り替えられませんでした。")) << *heard[0];
  EXPECT_NE(heard[0]->find("ghost.yaml not found"), std::string::npos) << *heard[0];
  EXPECT_EQ(host.ghost()->name(), "トヴァニ");

  host.switchGhost(builtin("k-poro"), hear);
  ASSERT_TRUE(recorder_->runPosted());
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], std::nullopt);
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), builtin("k-poro"));

  // Released at last, the first switch's read ends; a later switch replaced it, so it
  // changes nothing and is not heard of.
  const int writer = ::open((stuck / "ghost.yaml").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  ASSERT_TRUE(recorder_->runPosted());
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
}

TEST_F(BootTest, KeyFromAnOldDataFileMovesToTheCredentialStore) {
  writeFile(dataFile(), "API_Key: sk-old\nghost: " + builtin("k-poro") + "\n");
  BaseWare& host = boot();
  EXPECT_TRUE(host.ghost_booted());  // the file's key counts as known
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  EXPECT_EQ(store().read(), std::nullopt);  // nothing moves before the next write

  host.changeGhost(builtin("tovani"));
  EXPECT_EQ(store().read(), "sk-old");
  const std::string written = readFile(dataFile());
  EXPECT_EQ(written.find("API_Key"), std::string::npos) << written;
  EXPECT_EQ(written.find("sk-old"), std::string::npos) << written;
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), builtin("tovani"));
}

TEST_F(BootTest, UnusableDataFileIsKeptAsBakAtTheNextWrite) {
  store().write("sk-stored");
  writeFile(dataFile(), "ghost: [unclosed\n");
  BaseWare* boot_host = nullptr;
  const std::string err = test::captureOutput([&] { boot_host = &boot(); }).err;
  EXPECT_NE(err.find("data.yaml"), std::string::npos) << err;
  BaseWare& host = *boot_host;
  EXPECT_EQ(host.ghost()->path(), builtin("tovani"));
  host.changeGhost(builtin("k-poro"));
  EXPECT_EQ(readFile(savedir() / "data.yaml.bak"), "ghost: [unclosed\n");
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), builtin("k-poro"));
}

// ---- interval talk, with a short interval ----

bool isInterval(const ChatMessage& m, const std::string& name) {
  return content(m).starts_with("{ランダムトーク}\n") &&
         content(m).ends_with("キャラクタ: " + name);
}

TEST_F(BootTest, IntervalTalkRunsOnlyWhileBalloonAndEntryAreClosed) {
  store().write("sk-stored");
  BaseWare& host = makeHost();
  host.setTalkInterval(std::chrono::milliseconds(10));
  recorder_->balloon_closed = false;
  recorder_->entry_closed = true;
  host.boot();
  auto interval_talks = [&](const std::string& name) {
    const auto chats = recorder_->chats();
    return std::count_if(chats.begin(), chats.end(),
                         [&](const ChatMessage& m) { return isInterval(m, name); });
  };
  // Beats whose flags say "balloon shown" or "entry open" raise nothing. A beat finishes
  // before the next one reads the balloon flag, so waiting for reads waits for beats.
  auto let_beats_pass = [&](int beats) {
    const int target = recorder_->balloon_reads + beats;
    ASSERT_TRUE(recorder_->waitUntil([&](const Recorder& r) { return r.balloon_reads >= target; }));
  };
  let_beats_pass(3);
  EXPECT_EQ(interval_talks("トヴァニ"), 0);
  recorder_->balloon_closed = true;
  recorder_->entry_closed = false;
  let_beats_pass(3);
  EXPECT_EQ(interval_talks("トヴァニ"), 0);

  recorder_->entry_closed = true;
  EXPECT_TRUE(
      recorder_->waitUntil([&](const Recorder&) { return interval_talks("トヴァニ") > 0; }));

  // After a switch the beat asks the new ghost.
  host.changeGhost(builtin("k-poro"));
  EXPECT_TRUE(recorder_->waitUntil([&](const Recorder&) { return interval_talks("ぽろん") > 0; }));
}

TEST_F(BootTest, FailureInABeatEndsTheIntervalTalkWithItsMessage) {
  store().write("sk-stored");
  BaseWare& host = makeHost();
  host.setTalkInterval(std::chrono::milliseconds(10));
  recorder_->fail_flags = true;
  bool failed = false;
  const auto run = [&] {
    host.boot();
    failed = recorder_->waitUntil([](const Recorder& r) { return r.failed.load(); });
    host_.reset();  // joins the ended thread; the message is out by then
  };
  const std::string err = test::captureOutput(run).err;
  EXPECT_TRUE(failed);
  EXPECT_NE(err.find("the balloon flag broke"), std::string::npos) << err;
}

// ---- the history of conversations, and conversations kept over a restart ----

// The archived conversations of a ghost folder, by file name.
std::vector<std::string> archived(const fs::path& savedir, const char* ghost_folder) {
  std::vector<std::string> names;
  const fs::path folder = savedir / "history" / ghost_folder;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(BootTest, AResetArchivesTheOldLogFirstUnlessItHoldsOnlyTheBaseMessage) {
  const std::time_t started = 1767323045;  // 2026-01-02 03:04:05 UTC
  const MessageList talked = {
      ChatMessage::user("persona"),
      ChatMessage::user("起動しました。" + statusBlock("トヴァニ", started)),
      ChatMessage::assistant("[呆れ]おはようございます。")};
  struct ArchiveCase {
    const char* name;
    std::optional<std::string> log;     // messages.json before the boot; none: no file
    std::vector<std::string> archived;  // the history afterwards
  };
  const std::string talked_bytes = serializeMessages(talked);
  const std::vector<ArchiveCase> cases = {
      {"no log", std::nullopt, {}},
      {"only the base message", serializeMessages({ChatMessage::user("persona")}), {}},
      {"a conversation: named by its start", talked_bytes, {"2026-01-02T03-04-05Z.json"}},
      {"another one that started in the same second",
       talked_bytes,
       {"2026-01-02T03-04-05Z-2.json", "2026-01-02T03-04-05Z.json"}},
  };
  store().write("sk-stored");
  const fs::path log_file = savedir() / "ghosts" / "tovani" / "messages.json";
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_file);
    if (c.log) writeFile(log_file, *c.log);
    host_.reset();
    boot();
    EXPECT_EQ(archived(savedir(), "tovani"), c.archived);
    expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  }
  // The archive holds the log's very bytes.
  EXPECT_EQ(readFile(savedir() / "history" / "tovani" / "2026-01-02T03-04-05Z.json"), talked_bytes);

  // A log that is no log is kept as it was, and the switch's reset archives too.
  writeFile(savedir() / "ghosts" / "k-poro" / "messages.json", "{broken");
  host_->changeGhost(builtin("k-poro"));
  const auto kept = archived(savedir(), "k-poro");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(savedir() / "history" / "k-poro" / kept[0]), "{broken");
  expectFreshLog(builtin("k-poro"), "ぽろんの人格です。", "ぽろん");
}

TEST_F(BootTest, KeptConversationGoesOnWithTheCurrentPersona) {
  store().write("sk-stored");
  writeFile(dataFile(), "keep_conversation: true\n");
  const MessageList before = {ChatMessage::user("古い人格"), ChatMessage::user("元気?"),
                              ChatMessage::assistant("[普通]元気です。")};
  writeMessagesFile(fs::path(builtin("tovani")) / "messages.json", before);
  writeFile(fs::path(builtin("tovani")) / "prompt_template.txt", "新しい人格です。");
  BaseWare& host = boot();
  EXPECT_TRUE(host.settings().keep_conversation);
  const MessageList after = log(builtin("tovani"));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(content(after[0]).starts_with("新しい人格です。\n"));
  EXPECT_EQ(MessageList(after.begin() + 1, after.end()),
            MessageList(before.begin() + 1, before.end()));
  EXPECT_TRUE(archived(savedir(), "tovani").empty());
  // The boot prompt goes to the exchange, which appends it to this log.
  EXPECT_TRUE(content(recorder_->chats().back()).starts_with("起動しました。\n"));
}

TEST_F(BootTest, QuietIntervalTalkNeverSpeaksAndFailuresLengthenTheWait) {
  store().write("sk-stored");
  BaseWare& host = makeHost();
  host.setTalkInterval(std::chrono::milliseconds(10), std::chrono::hours(1));
  recorder_->balloon_closed = true;
  recorder_->entry_closed = true;
  host.boot();
  auto interval_talks = [&] {
    const auto chats = recorder_->chats();
    return std::count_if(chats.begin(), chats.end(),
                         [&](const ChatMessage& m) { return isInterval(m, "トヴァニ"); });
  };
  auto let_beats_pass = [&](int beats) {
    const int target = recorder_->balloon_reads + beats;
    ASSERT_TRUE(recorder_->waitUntil([&](const Recorder& r) { return r.balloon_reads >= target; }));
  };
  ASSERT_TRUE(recorder_->waitUntil([&](const Recorder&) { return interval_talks() > 0; }));

  // 「おしゃべりを控える」: beats pass, nobody speaks; stored in data.yaml.
  Settings quiet = host.settings();
  quiet.interval_talk = false;
  EXPECT_TRUE(host.applySettings(quiet).empty());
  EXPECT_EQ(GeneralData::load(dataFile()).get("interval_talk"), "false");
  let_beats_pass(1);
  const auto quiet_from = interval_talks();
  let_beats_pass(3);
  EXPECT_EQ(interval_talks(), quiet_from);
  quiet.interval_talk = true;
  host.applySettings(quiet);
  ASSERT_TRUE(recorder_->waitUntil([&](const Recorder&) { return interval_talks() > quiet_from; }));

  // Failures double the wait up to the ceiling (here an hour): no beat comes any more ...
  const std::size_t prompt = recorder_->chats().size() - 1;
  const ExchangeDone done = recorder_->done(prompt);
  ASSERT_TRUE(done);
  for (int i = 0; i < 30; ++i) done(ExchangeOutcome::Failed);
  let_beats_pass(0);
  const int reads = recorder_->balloon_reads;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // thirty beats of 10 ms
  EXPECT_LE(recorder_->balloon_reads, reads + 1);  // a beat already under way may finish
  // ... until one success restores the interval at once.
  done(ExchangeOutcome::Completed);
  let_beats_pass(3);
}

}  // namespace
}  // namespace ostrelle

namespace ostrelle {
namespace {

TEST_F(BootTest, ASettingThatCannotBeWrittenIsStillUsedAndTheUserIsTold) {
  writeFile(dataFile(), "API_Key: sk-old\n");  // a key from an old data file moves on the way
  BaseWare& host = boot();
  Settings quiet = host.settings();
  quiet.interval_talk = false;
  EXPECT_TRUE(host.applySettings(quiet).empty());
  EXPECT_EQ(store().read(), "sk-old");
  EXPECT_EQ(readFile(dataFile()).find("sk-old"), std::string::npos);

  // data.yaml's place is taken by a folder that is not empty: it cannot be replaced.
  fs::remove(dataFile());
  writeFile(dataFile() / "inside", "x");
  quiet.keep_conversation = true;
  const std::vector<std::string> notices = host.applySettings(quiet);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(
      notices[0].starts_with("設定を保存できませんでした。この設定は今回の起動中だけ使います。"))
      << notices[0];
  EXPECT_TRUE(host.settings().keep_conversation);
}

TEST_F(BootTest, NothingIsWrittenIntoTheResourceFolder) {
  store().write("sk-stored");
  const auto before = snapshot(resources());
  BaseWare& host = boot();
  host.changeGhost(builtin("k-poro"));
  host.saveMessages(*host.ghost(), {ChatMessage::user("u"), ChatMessage::assistant("a")});
  host.changeGhost(builtin("tovani"));
  EXPECT_EQ(snapshot(resources()), before);
  EXPECT_EQ(log(builtin("k-poro")).size(), 2u);  // kept in the data folder
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
}

TEST_F(BootTest, AnOldLogBesideTheProgramMovesToTheDataFolderOnce) {
  const std::string old_text = R"([{"role": "user", "content": "old"}])";
  const std::string new_text = R"([{"role": "user", "content": "new"}])";
  struct Case {
    const char* what;
    fs::path old_log;
    bool new_log_exists;
  } cases[] = {
      {"resource folder", resources() / "ghosts/tovani/messages.json", false},
      {"program folder of the old build tree", programDir() / "ghosts/k-poro/messages.json", false},
      {"resource folder, new place taken", resources() / "ghosts/tovani/messages.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(savedir());
    writeFile(c.old_log, old_text);
    const std::string ghost = builtin(c.old_log.parent_path().filename().c_str());
    if (c.new_log_exists) writeFile(logFile(ghost), new_text);
    // An external ghost's log stays in its own folder.
    writeFile(savedir() / "ghosts_ext" / "sample" / "messages.json", "[]");

    boot();  // no key: no log is reset
    EXPECT_EQ(readFile(logFile(ghost)), c.new_log_exists ? new_text : old_text);
    EXPECT_EQ(fs::exists(c.old_log), c.new_log_exists);
    EXPECT_EQ(readFile(savedir() / "ghosts_ext" / "sample" / "messages.json"), "[]");
    EXPECT_FALSE(fs::exists(savedir() / "ghosts" / "sample"));
    host_.reset();
    fs::remove(c.old_log);
  }
}

TEST_F(BootTest, AnOldLogThatCannotBeRemovedIsCopiedAndLeft) {
  const std::string old_text = R"([{"role": "user", "content": "old"}])";
  writeFile(resources() / "ghosts/tovani/messages.json", old_text);
  if (!makeReadOnly(resources())) GTEST_SKIP() << "cannot make a folder read-only here";
  boot();
  EXPECT_EQ(readFile(logFile(builtin("tovani"))), old_text);
  EXPECT_EQ(readFile(resources() / "ghosts/tovani/messages.json"), old_text);
  for (const auto& event : recorder_->events()) EXPECT_FALSE(event.starts_with("error")) << event;
}

TEST_F(BootTest, ALogThatCannotBeMovedIsShownToTheUser) {
  writeFile(resources() / "ghosts/tovani/messages.json", "[]");
  writeFile(savedir() / "ghosts", "a file where the logs' folder belongs");
  boot();
  const Events events = recorder_->events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_TRUE(events[4].starts_with("error 以前の会話ログを新しい場所へ移せませんでした。"))
      << events[4];
  EXPECT_NE(events[4].find((resources() / "ghosts/tovani/messages.json").string()),
            std::string::npos);
  EXPECT_EQ(events[5], "apiKey.show");
  EXPECT_TRUE(fs::exists(resources() / "ghosts/tovani/messages.json"));
}

TEST_F(BootTest, AnInstalledArchiveSwitchesAndBrokenGhostsAreNamedInTheMenu) {
  // The checker counts the persona's tokens with the repository's copy of cl100k_base.
  test::ScopedEnv no_cache("TIKTOKEN_CACHE_DIR", "");
  tokenizer::set_shipped_rank_file_dir(test::encodingsDir());
  store().write("sk-stored");
  BaseWare& host = boot();

  // A ghost packed elsewhere installs beside the others and can be switched to.
  const fs::path maker = dir_.path() / "work" / "luna";
  fs::create_directories(maker.parent_path());
  fs::copy(external("sample"), maker, fs::copy_options::recursive);
  writeFile(maker / "ghost.yaml", "name: ルナ\n");
  const fs::path archive = dir_.path() / "luna.ostrelle-ghost";
  packGhost(maker, archive);
  const GhostInstallOutcome outcome = host.installGhost(archive.string());
  ASSERT_FALSE(outcome.refusal) << *outcome.refusal;
  EXPECT_EQ(outcome.path, external("luna"));
  EXPECT_EQ(outcome.name, "ルナ");
  std::optional<std::string> failure = "not heard";
  host.switchGhost(outcome.path, [&](std::optional<std::string> f) { failure = f; });
  ASSERT_TRUE(recorder_->runPosted());
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(host.ghost()->name(), "ルナ");

  // A refused archive is told in Japanese, and leaves nothing behind.
  const auto before = snapshot(savedir() / "ghosts_ext");
  writeFile(dir_.path() / "bad.ostrelle-ghost", "not a zip");
  GhostInstallOutcome refused;
  const std::string err = test::captureOutput([&] {
                            refused =
                                host.installGhost((dir_.path() / "bad.ostrelle-ghost").string());
                          }).err;
  EXPECT_NE(err.find("bad.ostrelle-ghost"), std::string::npos) << err;
  ASSERT_TRUE(refused.refusal);
  EXPECT_TRUE(refused.refusal->starts_with("ゴーストを追加できませんでした。")) << *refused.refusal;
  EXPECT_EQ(snapshot(savedir() / "ghosts_ext"), before);

  // Ghosts that do not load are named in the menu with the checker's first finding: one the
  // catalogue leaves out (no name), one it lists (no pictures).
  writeFile(savedir() / "ghosts_ext" / "noname" / "ghost.yaml", "face_symbols: {}\n");
  writeFile(savedir() / "ghosts_ext" / "bare" / "ghost.yaml", "name: 絵なし\n");
  writeFile(savedir() / "ghosts_ext" / "bare" / "prompt_template.txt", "絵のないゴースト。");
  std::vector<BrokenGhost> broken;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       broken.size() < 2 && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    broken = host.ghostMenuEntries().broken;
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0].path, external("bare"));
  EXPECT_EQ(broken[0].name, "絵なし");
  EXPECT_NE(broken[0].finding.find("shell"), std::string::npos) << broken[0].finding;
  EXPECT_EQ(broken[1].name, "noname");
  EXPECT_NE(broken[1].finding.find("name"), std::string::npos) << broken[1].finding;
  tokenizer::set_shipped_rank_file_dir({});
}

}  // namespace
}  // namespace ostrelle
