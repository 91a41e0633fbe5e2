// The host end to end: start sequence, ghost boot, key registration, ghost switch, key
// migration and the interval talk, with a temporary home, a recording front end and the
// real credential store.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "host_fixture.h"
#include "stores/credential_store.h"
#include "stores/general_data.h"
#include "stores/messages_store.h"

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
                                   AppFolders{resources(), savedir()});
    return *host_;
  }
  BaseWare& boot() {
    BaseWare& host = makeHost();
    EXPECT_EQ(host.boot(), 0);
    return host;
  }
  MessageList log(const std::string& ghost_folder) const {
    return readMessagesFile(fs::path(ghost_folder) / "messages.json");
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

TEST_F(BootTest, FirstStartWithoutKeyShowsOnlyTheKeyDialog) {
  BaseWare& host = boot();
  EXPECT_EQ(recorder_->events(),
            (Events{"create image", "create talk", "create apiKey", "run", "apiKey.show"}));
  EXPECT_FALSE(host.ghost_booted());
  EXPECT_EQ(host.ghost()->path(), builtin("tovani"));
  EXPECT_EQ(host.shell()->size(), 4);
  EXPECT_EQ(readFile(savedir() / "ghosts_ext" / "sample" / "ghost.yaml"), "name: サンプル\n");
  EXPECT_FALSE(fs::exists(dataFile()));
  EXPECT_FALSE(fs::exists(fs::path(builtin("tovani")) / "messages.json"));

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
  writeFile(fs::path(builtin("tovani")) / "messages.json",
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

TEST_F(BootTest, MissingDefaultGhostEndsTheStartBeforeAnyWindow) {
  fs::remove_all(resources() / "ghosts" / "tovani");
  try {
    makeHost().boot();
    ADD_FAILURE() << "started";
  } catch (const GhostNotFound& e) {
    EXPECT_STREQ(e.what(), "発見できませんでした");
  }
  EXPECT_TRUE(recorder_->events().empty());
}

TEST_F(BootTest, StoredGhostWithoutSurfacesFallsBackToTheDefault) {
  fs::remove_all(resources() / "ghosts" / "k-poro" / "shell");
  writeFile(dataFile(), "ghost: " + builtin("k-poro") + "\n");
  ::testing::internal::CaptureStderr();
  BaseWare& host = boot();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(builtin("k-poro")), std::string::npos);
  EXPECT_EQ(host.ghost()->path(), builtin("tovani"));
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
  writeMessagesFile(fs::path(external("sample")) / "messages.json",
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
  const std::string log_text = readFile(fs::path(builtin("k-poro")) / "messages.json");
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
    try {
      host.changeGhost(c.path);
      ADD_FAILURE() << "switched";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_EQ(host.ghost()->path(), builtin("k-poro"));
    EXPECT_EQ(host.shell()->path(), builtin("k-poro") + "/shell");
    EXPECT_EQ(readFile(dataFile()), data);
    EXPECT_EQ(readFile(fs::path(builtin("k-poro")) / "messages.json"), log_text);
    EXPECT_EQ(recorder_->events().size(), events);
  }
  EXPECT_FALSE(fs::exists(fs::path(external("blank")) / "messages.json"));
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
  ::testing::internal::CaptureStderr();
  BaseWare& host = boot();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("data.yaml"), std::string::npos);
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
  ::testing::internal::CaptureStderr();
  host.boot();
  EXPECT_TRUE(recorder_->waitUntil([](const Recorder& r) { return r.failed.load(); }));
  host_.reset();  // joins the ended thread; the message is out by then
  const std::string err = ::testing::internal::GetCapturedStderr();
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
  const fs::path log_file = fs::path(builtin("tovani")) / "messages.json";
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
  writeFile(fs::path(builtin("k-poro")) / "messages.json", "{broken");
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
  EXPECT_TRUE(host.keepConversation());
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
  EXPECT_EQ(host.setIntervalTalk(false), std::nullopt);
  EXPECT_EQ(GeneralData::load(dataFile()).get("interval_talk"), "false");
  let_beats_pass(1);
  const auto quiet_from = interval_talks();
  let_beats_pass(3);
  EXPECT_EQ(interval_talks(), quiet_from);
  host.setIntervalTalk(true);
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
