// The host end to end: start sequence, ghost boot, key registration, ghost switch and the
// interval talk, with a temporary home, a recording front end and a credential store in
// memory (the key's migration into the real store has its own test).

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
#include "memory_credential_store.h"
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
  void SetUp() override { test::writeResources(resources()); }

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
  // The credential store the hosts of this test use.
  test::MemoryCredentialStore store() const { return test::MemoryCredentialStore(store_); }

  BaseWare& makeHost() {
    host_ = test::makeRecordedHost(recorder_, std::make_unique<test::MemoryCredentialStore>(store_),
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
  std::shared_ptr<test::MemoryCredentialStore::State> store_ =
      std::make_shared<test::MemoryCredentialStore::State>();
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
  EXPECT_TRUE(host.registerApiKey("sk-registered").empty());
  EXPECT_TRUE(host.ghost_booted());
  EXPECT_EQ(store().read(), "sk-registered");
  EXPECT_EQ(readFile(dataFile()).find("sk-registered"), std::string::npos);
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  const Events events = recorder_->events();
  EXPECT_EQ(Events(events.begin() + 5, events.end()),
            (Events{"image.show", "talk.chatBackground_"}));

  // A later registration only stores the key.
  EXPECT_TRUE(host.registerApiKey("sk-later").empty());
  EXPECT_EQ(store().read(), "sk-later");
  EXPECT_EQ(host.apiKey(), "sk-later");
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
  EXPECT_EQ(host.apiKey(), "sk-stored");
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

  // Every folder the program makes in a new data folder is the user's alone.
  TempDir fresh;
  store().write("sk-stored");
  host_ = test::makeRecordedHost(recorder_, std::make_unique<test::MemoryCredentialStore>(store_),
                                 AppFolders{resources(), fresh.path() / "new" / "save"});
  EXPECT_EQ(host_->boot(), 0);
  for (const char* made : {"", "save", "save/ghosts_ext", "save/ghosts_ext/sample",
                           "save/ghosts_ext/sample/shell", "save/ghosts", "save/ghosts/tovani"})
    EXPECT_EQ(fs::status(fresh.path() / "new" / made).permissions(), fs::perms(0700)) << made;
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

// The ghost menu is built on the event loop: a definition file that would not answer (here
// a FIFO nobody writes) must not hold it. It is left out; once it is a file, it is listed.
TEST_F(BootTest, TheGhostMenuIsAtHandWhileADefinitionFileWouldHang) {
  BaseWare& host = boot();
  const GhostCatalogue before = host.ghostMenuEntries().ghosts;
  ASSERT_EQ(before.size(), 3u);
  const fs::path fifo = savedir() / "ghosts_ext" / "slow" / "ghost.yaml";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const test::FifoUnblocker unblock(fifo);  // whatever happens, no reader is left waiting

  for (int i = 0; i < 3; ++i) {
    auto asked = std::async(std::launch::async, [&] { return host.ghostMenuEntries(); });
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the menu waited for the definition file";
    EXPECT_EQ(asked.get().ghosts, before);
    EXPECT_EQ(host.ghostMenuEntries().problem, std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::remove(fifo);
  writeFile(fifo, "name: 遅い\n");
  const std::pair<std::string, std::string> slow{external("slow"), "遅い"};
  auto listed = [&] {
    const GhostCatalogue now = host.ghostMenuEntries().ghosts;
    return std::find(now.begin(), now.end(), slow) != now.end();
  };
  EXPECT_TRUE(test::eventually(listed));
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
  EXPECT_TRUE(host.changeGhost(builtin("k-poro")).empty());
  const Events events = recorder_->events();
  // The greeting waits for the old reply, if one runs, to end: it is never dropped.
  EXPECT_EQ(Events(events.begin() + before, events.end()),
            (Events{"image.setSurfaceId_ 0", "talk.chatAfterEnding"}));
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
  // A definition file that would never answer, a FIFO nobody writes, is refused at once.
  const fs::path stuck = savedir() / "ghosts_ext" / "stuck";
  fs::create_directories(stuck);
  ASSERT_EQ(::mkfifo((stuck / "ghost.yaml").c_str(), 0600), 0);
  const test::FifoUnblocker unblock(stuck / "ghost.yaml");
  std::vector<std::optional<std::string>> heard;
  const auto hear = [&](std::optional<std::string> failure) { heard.push_back(failure); };
  const auto hearUntil = [&](std::size_t count) {
    while (heard.size() < count && recorder_->runPosted()) {
    }
    return heard.size() == count;
  };

  host.switchGhost(stuck.string(), hear);  // returns at once
  ASSERT_TRUE(hearUntil(1));
  ASSERT_TRUE(heard[0]);
  EXPECT_NE(heard[0]->find("a FIFO, not a regular file"), std::string::npos) << *heard[0];

  // Of two switches asked for one after the other, only the later one is heard of.
  host.switchGhost(stuck.string(), hear);
  host.switchGhost(external("absent"), hear);
  ASSERT_TRUE(hearUntil(2));
  ASSERT_TRUE(heard[1]);
  EXPECT_TRUE(heard[1]->starts_with("ゴーストを切り替えられませんでした。")) << *heard[1];
  EXPECT_NE(heard[1]->find("ghost.yaml not found"), std::string::npos) << *heard[1];
  EXPECT_EQ(host.ghost()->name(), "トヴァニ");

  host.switchGhost(builtin("k-poro"), hear);
  ASSERT_TRUE(hearUntil(3));
  EXPECT_EQ(heard[2], std::nullopt);
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), builtin("k-poro"));
}

TEST_F(BootTest, KeyFromAnOldDataFileMovesToTheCredentialStoreAtStart) {
  writeFile(dataFile(), "API_Key: sk-old\nghost: " + builtin("k-poro") + "\n");
  BaseWare& host = boot();
  EXPECT_TRUE(host.ghost_booted());
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  EXPECT_EQ(host.apiKey(), "sk-old");
  EXPECT_EQ(store().read(), "sk-old");
  const std::string written = readFile(dataFile());
  EXPECT_EQ(written.find("sk-old"), std::string::npos) << written;
  EXPECT_EQ(GeneralData::load(dataFile()).get("ghost"), builtin("k-poro"));
  for (const std::string& event : recorder_->events()) EXPECT_FALSE(event.starts_with("error"));
}

// While the credential store refuses an old key, the key stays in data.yaml and is used; that
// is told once, at the start. A switch, a drag or a settings change then tells only its own
// failure: none when its write worked, and data.yaml's when it did not.
TEST_F(BootTest, ARefusedOldKeyIsToldOnceAndEachSaveReportsOnlyItsOwnFailure) {
  store_->refuse = true;
  writeFile(dataFile(), "API_Key: sk-old\n");
  BaseWare& host = boot();
  ASSERT_TRUE(host.ghost_booted());
  const Events events = recorder_->events();
  ASSERT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("error"); }),
            1);
  EXPECT_NE(events[4].find("data.yaml にあるAPIキーを資格情報ストアへ移せませんでした"),
            std::string::npos)
      << events[4];
  const int writes = store_->writes;

  std::optional<std::optional<std::string>> heard;
  host.switchGhost(builtin("k-poro"), [&](std::optional<std::string> tell) { heard = tell; });
  ASSERT_TRUE(recorder_->runPosted());
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, std::nullopt);
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  EXPECT_EQ(host.saveWindowPositions(WindowPositions{{{"screen", 10, 20, 0, 0}}}), std::nullopt);
  Settings quiet = host.settings();
  quiet.interval_talk = false;
  EXPECT_TRUE(host.applySettings(quiet).empty());
  EXPECT_EQ(store_->writes, writes);  // not asked again, so not told again
  const GeneralData written = GeneralData::load(dataFile());
  EXPECT_EQ(written.fileApiKey(), "sk-old");  // never lost
  EXPECT_EQ(written.get("ghost"), builtin("k-poro"));
  EXPECT_EQ(written.get("interval_talk"), "false");

  // data.yaml itself cannot be written now: each says so, in its own words.
  fs::remove(dataFile());
  writeFile(dataFile() / "inside", "x");
  const std::optional<std::string> drag =
      host.saveWindowPositions(WindowPositions{{{"screen", 30, 40, 0, 0}}});
  ASSERT_TRUE(drag);
  EXPECT_TRUE(drag->starts_with("ウィンドウの位置を保存できませんでした。")) << *drag;
  quiet.keep_conversation = true;
  const std::vector<std::string> settings = host.applySettings(quiet);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_TRUE(settings[0].starts_with("設定を保存できませんでした。")) << settings[0];
  heard.reset();
  host.switchGhost(builtin("tovani"), [&](std::optional<std::string> tell) { heard = tell; });
  ASSERT_TRUE(recorder_->runPosted());
  ASSERT_TRUE(heard && *heard);
  EXPECT_TRUE((*heard)->starts_with("選んだゴーストを保存できませんでした。")) << **heard;
  EXPECT_EQ(host.ghost()->name(), "トヴァニ");  // the switch itself was made
}

// Before a key is registered (キャンセル at the first start, with a tray), the menu's switch
// and a poke send nothing and store nothing: the key dialog opens instead.
TEST_F(BootTest, BeforeTheBootASwitchOrAPokeOpensTheKeyDialogAndSendsNothing) {
  BaseWare& host = boot();
  ASSERT_FALSE(host.ghost_booted());
  const std::size_t before = recorder_->events().size();
  bool heard = false;
  host.switchGhost(builtin("k-poro"), [&](std::optional<std::string>) { heard = true; });
  host.pokeGhost();
  const Events events = recorder_->events();
  EXPECT_EQ(Events(events.begin() + before, events.end()), (Events{"apiKey.show"}));
  EXPECT_TRUE(recorder_->chats().empty());
  EXPECT_EQ(host.ghost()->name(), "トヴァニ");
  EXPECT_FALSE(heard);
  EXPECT_FALSE(fs::exists(dataFile()));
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
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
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
      {"the same conversation again (a crash before the reset): kept once",
       talked_bytes,
       {"2026-01-02T03-04-05Z.json"}},
      {"another one that started in the same second",
       serializeMessages({talked[0], talked[1], ChatMessage::assistant("こんばんは。")}),
       {"2026-01-02T03-04-05Z-2.json", "2026-01-02T03-04-05Z.json"}},
  };
  store().write("sk-stored");
  const fs::path log_file = savedir() / "ghosts" / "tovani" / "messages.json";
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_file);
    if (c.log) writeFile(log_file, *c.log);
    host_.reset();
    boot().conversations().waitForArchiving();
    EXPECT_EQ(archived(savedir(), "tovani"), c.archived);
    expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  }
  // The archive holds the log's very bytes.
  EXPECT_EQ(readFile(savedir() / "history" / "tovani" / "2026-01-02T03-04-05Z.json"), talked_bytes);

  // A log that is no log is kept as it was, and the switch's reset archives too.
  writeFile(savedir() / "ghosts" / "k-poro" / "messages.json", "{broken");
  host_->changeGhost(builtin("k-poro"));
  host_->conversations().waitForArchiving();
  const auto kept = archived(savedir(), "k-poro");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(savedir() / "history" / "k-poro" / kept[0]), "{broken");
  expectFreshLog(builtin("k-poro"), "ぽろんの人格です。", "ぽろん");
}

// The history is a copy for the user: when it cannot take the old log (a file where its
// folder should be, a full disk), the boot and a switch go on, the old conversation stays set
// aside beside the log, and the user is told where.
TEST_F(BootTest, AHistoryThatCannotTakeTheOldLogStopsNeitherTheBootNorASwitch) {
  const std::string talked =
      serializeMessages({ChatMessage::user("persona"), ChatMessage::user("こんにちは"),
                         ChatMessage::assistant("[呆れ]はい。")});
  store().write("sk-stored");
  writeFile(logFile(builtin("tovani")), talked);
  writeFile(logFile(builtin("k-poro")), talked);
  writeFile(savedir() / "history", "a file where the history folder should be");
  // The old log, set aside in its own folder: its path, or empty.
  auto setAside = [&](const std::string& ghost_folder) {
    for (const auto& entry : fs::directory_iterator(logFile(ghost_folder).parent_path()))
      if (entry.path().filename() != "messages.json" &&
          entry.path().filename().string().find("messages.json") != std::string::npos)
        return entry.path();
    return fs::path();
  };
  // What the user was told of it, once the history's worker has tried.
  auto told = [&](const fs::path& file) {
    EXPECT_TRUE(recorder_->runPosted());
    const Events events = recorder_->events();
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) {
      return e.starts_with("error 過去の会話を履歴に移せませんでした。") &&
             e.find(file.string()) != std::string::npos;
    });
  };

  BaseWare& host = boot();
  host.conversations().waitForArchiving();
  EXPECT_TRUE(host.ghost_booted());
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  const fs::path tovani_old = setAside(builtin("tovani"));
  ASSERT_FALSE(tovani_old.empty());
  EXPECT_EQ(readFile(tovani_old), talked);
  EXPECT_TRUE(told(tovani_old));
  const Events events = recorder_->events();
  EXPECT_NE(std::find(events.begin(), events.end(), "talk.chatBackground_"), events.end());

  host.changeGhost(builtin("k-poro"));
  host.conversations().waitForArchiving();
  EXPECT_EQ(host.ghost()->name(), "ぽろん");
  expectFreshLog(builtin("k-poro"), "ぽろんの人格です。", "ぽろん");
  const fs::path k_poro_old = setAside(builtin("k-poro"));
  ASSERT_FALSE(k_poro_old.empty());
  EXPECT_EQ(readFile(k_poro_old), talked);
  EXPECT_TRUE(told(k_poro_old));
}

// A reply that began before a reset (a switch, even to the same ghost) must not write its
// old conversation over the new one.
TEST_F(BootTest, ASaveFromAConversationBeforeTheResetIsRefused) {
  store().write("sk-stored");
  BaseWare& host = boot();
  const std::shared_ptr<const Ghost> ghost = host.ghost();
  const std::uint64_t before = host.conversationOf(*ghost);
  const MessageList late = {ghost->Base(), ChatMessage::user("u"), ChatMessage::assistant("a")};
  host.changeGhost(builtin("tovani"));
  EXPECT_FALSE(host.saveMessages(*ghost, late, before));
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  EXPECT_TRUE(host.saveMessages(*ghost, late, host.conversationOf(*ghost)));
  EXPECT_EQ(log(builtin("tovani")), late);
}

// The log is trimmed after every exchange; the history must still hold every word.
TEST_F(BootTest, TheHistoryHoldsTheWholeConversationNotTheTrimmedLog) {
  store().write("sk-stored");
  BaseWare& first = boot();
  const std::shared_ptr<const Ghost> ghost = first.ghost();
  MessageList log = readMessagesFile(logFile(builtin("tovani")));
  for (int i = 1; i <= 21; ++i) {
    // What an exchange does: the line is said, the reply comes, the log is saved trimmed.
    const ChatMessage line = ChatMessage::user("質問 " + std::to_string(i));
    const ChatMessage reply = ChatMessage::assistant("答え " + std::to_string(i));
    first.recordSaid(*ghost, {line});
    first.recordSaid(*ghost, {reply});
    log.push_back(line);
    log.push_back(reply);
    if (log.size() > 15) log.erase(log.begin() + 1, log.begin() + 3);
    first.saveMessages(*ghost, log);
  }
  host_.reset();
  BaseWare& second = boot();
  second.conversations().waitForArchiving();

  // One conversation, the recorded one: the trimmed log is not kept beside it.
  EXPECT_TRUE(archived(savedir(), "tovani").empty());
  const std::vector<PastConversation> history = second.conversationHistory();
  ASSERT_EQ(history.size(), 1u) << "the new conversation holds nothing said yet";
  EXPECT_TRUE(history[0].error.empty()) << history[0].error;
  EXPECT_EQ(transcriptTitle(history[0].lines), "質問 1");
  const PastConversation whole = second.readPastConversation(history[0]);
  ASSERT_EQ(whole.lines.size(), 42u);
  EXPECT_EQ(whole.lines.front().text, "質問 1");
  EXPECT_EQ(whole.lines.back().text, "答え 21");
  const std::vector<PastConversation> found = second.searchHistory("答え 3");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].match, "答え 3");
}

// A log too large to read is never parsed at start: it goes to the history whole, and the
// user hears why the conversation starts afresh.
TEST_F(BootTest, ALogOverTheBoundIsKeptWholeAndTheConversationStartsAfresh) {
  store().write("sk-stored");
  writeFile(dataFile(), "keep_conversation: true\n");
  const std::string huge =
      "[" + std::string(ConversationKeeper::kLogBound, ' ') + "{\"role\": \"user\"}]";
  writeFile(logFile(builtin("tovani")), huge);
  BaseWare& host = boot();
  host.conversations().waitForArchiving();
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  const auto kept = archived(savedir(), "tovani");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::file_size(savedir() / "history" / "tovani" / kept[0]), huge.size());
  recorder_->runPosted();
  const Events events = recorder_->events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& e) {
    return e.find("会話ログが大きすぎる") != std::string::npos;
  }));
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

  // 「ひとりごと」 off: beats pass, nobody speaks; stored in data.yaml.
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

  // Failures double the wait up to the ceiling (here an hour) ...
  const std::size_t prompt = recorder_->chats().size() - 1;
  const ExchangeDone done = recorder_->done(prompt);
  ASSERT_TRUE(done);
  done(ExchangeOutcome::Failed);
  EXPECT_EQ(host.intervalTalk().currentWait(), std::chrono::milliseconds(20));
  for (int i = 0; i < 30; ++i) done(ExchangeOutcome::Failed);
  EXPECT_EQ(host.intervalTalk().currentWait(), std::chrono::hours(1));
  done(ExchangeOutcome::Stopped);  // the user's doing says nothing of the service
  EXPECT_EQ(host.intervalTalk().currentWait(), std::chrono::hours(1));
  // ... until one success restores the interval at once, and the beats come again.
  done(ExchangeOutcome::Completed);
  EXPECT_EQ(host.intervalTalk().currentWait(), std::chrono::milliseconds(10));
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

// A data folder that takes no write (read-only, or a full disk) costs the sample's copy and
// the log, each told once in Japanese; the ghost stands and greets all the same.
TEST_F(BootTest, ADataFolderThatTakesNoWriteIsToldAndTheGhostStillBoots) {
  store().write("sk-stored");
  boot();
  host_.reset();
  writeFile(resources() / "ghosts_ext/sample/ghost.yaml", "name: 新しいサンプル\n");
  if (!makeReadOnly(savedir())) GTEST_SKIP() << "cannot make a read-only folder here";
  recorder_ = std::make_shared<Recorder>();
  std::string err;
  err = test::captureOutput([&] { boot(); }).err;
  const Events events = recorder_->events();
  ASSERT_EQ(events.size(), 8u) << ::testing::PrintToString(events);
  EXPECT_TRUE(events[4].starts_with("error サンプルゴーストをデータフォルダへコピーできません"))
      << events[4];
  EXPECT_EQ(events[5], "image.show");
  EXPECT_TRUE(events[6].starts_with("error 「トヴァニ」の会話ログを用意できませんでした。"))
      << events[6];
  EXPECT_NE(events[6].find("理由: cannot "), std::string::npos) << events[6];
  EXPECT_EQ(events[7], "talk.chatBackground_");
  EXPECT_TRUE(host_->ghost_booted());
  EXPECT_NE(err.find("the sample ghost was not copied"), std::string::npos) << err;
}

// A folder where the log belongs is set aside like an old log (the history keeps what it can
// of it); the ghost starts a fresh log and greets, and nothing is told in English.
TEST_F(BootTest, ALogThatIsAFolderIsSetAsideAndTheGhostStillBoots) {
  store().write("sk-stored");
  fs::create_directories(logFile(builtin("tovani")) / "inside");
  BaseWare& host = boot();
  host.conversations().waitForArchiving();
  EXPECT_TRUE(host.ghost_booted());
  expectFreshLog(builtin("tovani"), "トヴァニの人格です。", "トヴァニ");
  const Events events = recorder_->events();
  EXPECT_EQ(events.back(), "talk.chatBackground_");
  for (const std::string& event : events) {
    if (event.starts_with("error ")) {
      EXPECT_FALSE(event.starts_with("error filesystem")) << event;
    }
  }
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
