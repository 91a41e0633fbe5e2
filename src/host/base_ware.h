#pragma once
// The host: runs the start sequence, holds the current ghost and shell, boots the ghost and
// switches ghosts. What it owns besides has a unit of its own: the user's data with the API
// key (user_data.h), the conversation logs and their history (conversation_logs.h), the
// interval talk (interval_talk.h) and the catalogue of ghosts (catalogue_keeper.h). The
// functions the design names are kept here as thin forwarders to those units.
//
// Lifetime: exchange threads and the interval talk thread use the host and its
// controllers, so the one BaseWare must outlive every thread. The program never destroys
// it: main ends the process with _Exit once the event loop has returned. (Tests that
// destroy one: the destructor stops and joins the interval talk thread first.)

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_message.h"
#include "conversation/exchange_host.h"
#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts/shell.h"
#include "host/app_folders.h"
#include "host/catalogue_keeper.h"
#include "host/conversation_logs.h"
#include "host/front_end.h"
#include "host/host_actions.h"
#include "host/interval_talk.h"
#include "host/memory_keeper.h"
#include "host/user_data.h"
#include "stores/credential_store.h"
#include "stores/settings.h"

namespace ostrelle {

class BaseWare : public ExchangeHost, public HostActions {
 public:
  BaseWare(std::unique_ptr<FrontEnd> front_end, std::unique_ptr<CredentialStore> credentials,
           AppFolders folders);
  ~BaseWare() override;

  // The start sequence; returns only when the application ends, with its exit code.
  // A failure before the event loop runs is thrown to the caller (main ends with it).
  int boot();
  int appBoot();

  // Main thread. Tells the user first what the start found wrong (the stored ghost could not
  // be loaded, an old key could not be moved, ...). Boots the current ghost or, without a
  // key, shows the API key dialog. Once a boot has found a key, later calls do nothing.
  // Failures are thrown to the caller (the steps done before stay done; the ghost is not
  // booted).
  void ghostBoot();
  // Main thread. Switches to the ghost folder `path` (from the catalogue), reading its files
  // on this thread. The new ghost becomes current only once it, its shell and its started
  // log are in place: any failure up to there is thrown and leaves the current ghost, shell,
  // log and stored choice as they were. A ghost whose shell has no surface images is refused.
  // The reply the old ghost is giving ends first. Returns what to tell the user of a switch
  // that was made (the old conversation not kept in the history, the choice not stored).
  std::vector<std::string> changeGhost(const std::string& path);

  // The time between interval talk beats (30 s) and the longest wait that failures can push
  // it to (10 min). Set them before the ghost boots.
  void setTalkInterval(std::chrono::milliseconds interval,
                       std::chrono::milliseconds longest = std::chrono::minutes(10)) {
    interval_talk_.setInterval(interval, longest);
  }

  // The user's data (UserData): loadGeneralData reads data.yaml and the API key;
  // saveGeneralData writes data.yaml (throws with the reason); initilizeSetting hands the key
  // and the settings to the chat client. An entry is any data.yaml entry; the key is not one.
  void loadGeneralData();
  void saveGeneralData();
  void initilizeSetting();
  std::optional<std::string> generalDataEntry(std::string_view key) const;
  void setGeneralDataEntry(std::string_view key, std::string value);
  // The API key in use, if any.
  const std::optional<std::string>& apiKey() const { return user_.apiKey(); }

  // Conversation logs (ConversationLogs): where the ghost's log lives; initializeMessages
  // starts the current ghost's log at its boot (afresh, or kept with keep_conversation);
  // the ExchangeHost side reads and saves it for the exchanges.
  std::filesystem::path messagesFile(const Ghost& ghost) const;
  void initializeMessages(bool force = true);
  MessageList loadMessages(const Ghost& ghost) const override;
  std::uint64_t conversationOf(const Ghost& ghost) const override;
  bool saveMessages(const Ghost& ghost, const MessageList& messages,
                    std::uint64_t conversation) const override;
  void saveMessages(const Ghost& ghost, const MessageList& messages) const;
  void recordSaid(const Ghost& ghost, const MessageList& said) const override;

  // Paths inside the resource folder / the application data folder (created if missing).
  // safe_path: not called by the program yet (the catalogue takes the folder itself).
  std::filesystem::path safe_path(std::string_view relative) const;
  std::filesystem::path path_in_savedir(std::string_view relative) const;

  // Ghost catalogue and loading. getGhostInfos reads the catalogue anew from both folders,
  // every definition file on the spot (the menu uses ghostMenuEntries instead);
  // locateSampleGhostsExt copies the shipped sample ghost into the application data folder.
  GhostCatalogue getGhostInfos() const;
  // Not called by the program yet: the start sequence searches the catalogue it already has.
  std::string searchGhostPathFromName(std::string_view query) const;
  void locateSampleGhostsExt() const;
  std::shared_ptr<const Ghost> loadGhost(const std::string& path) const;
  // Not called by the program: a switch reads the ghost's files on a worker of its own.
  std::shared_ptr<const Shell> loadShell(const std::string& path) const;

  // The current ghost and shell; each read takes its own reference.
  std::shared_ptr<const Ghost> ghost() const;
  std::shared_ptr<const Shell> shell() const;
  std::shared_ptr<const Ghost> currentGhost() const override { return ghost(); }
  // The ghost's long-term memory (memory_keeper.h) in requests, and what leaves the log.
  std::string requestMemory(const Ghost& ghost) const override;
  void conversationSaved(const Ghost& ghost, const MessageList& saved,
                         const MessageList& dropped) const override;
  MemoryKeeper& memoryKeeper() { return *memory_; }

  bool ghost_booted() const { return ghost_booted_; }

  // HostActions: what the windows may ask of the host.
  void pokeGhost() override;
  std::vector<std::string> registerApiKey(const std::string& key) override;
  GhostMenuEntries ghostMenuEntries() const override;
  void switchGhost(const std::string& path, SwitchDone done) override;
  GhostInstallOutcome installGhost(const std::string& archive) override;
  std::shared_ptr<const Shell> currentShell() const override { return shell(); }
  bool startsAtLogin() const override;
  std::optional<std::string> setStartAtLogin(bool on) override;
  bool ghostBooted() const override { return ghost_booted_; }
  Settings settings() const override;
  std::vector<std::string> applySettings(const Settings& settings) override;
  std::optional<std::string> baseUrlOverride() const override;
  WindowPositions windowPositions() const override;
  std::optional<std::string> saveWindowPositions(const WindowPositions& positions) override;
  std::vector<PastConversation> conversationHistory() const override;
  PastConversation readPastConversation(const PastConversation& listed) const override;
  std::vector<PastConversation> searchHistory(const std::string& word) const override;
  // The keeper of what was said (the full record, the archive, the history read back).
  ConversationKeeper& conversations() { return logs_.keeper(); }
  MemoryActions& memoryActions() override { return *memory_; }
  void quit() override;

  ImageWindowControl& imageWindowController() { return *imageWindowController_; }
  TalkWindowControl& talkWindowController() { return *talkWindowController_; }
  ApiKeyControl& apiKeyController() { return *apiKeyController_; }
  FrontEnd& frontEnd() { return *front_end_; }
  IntervalTalk& intervalTalk() { return interval_talk_; }

 private:
  // One interval talk beat: the ghost's interval prompt, when it may speak up.
  void refresh_talk(ExchangeDone report);
  // Hands the settings to where they act: the chat client, the typing, the character window
  // and the interval talk.
  void useSettings(const Settings& settings);
  void setCurrent(std::shared_ptr<const Ghost> ghost, std::shared_ptr<const Shell> shell);
  std::string chooseBootGhost(const GhostCatalogue& catalogue);
  // The ghost of `folder` and its shell; a shell without surface images fails the load.
  std::pair<std::shared_ptr<const Ghost>, std::shared_ptr<const Shell>> loadBootable(
      const std::string& folder) const;
  // The rest of a switch, once the ghost's files are read: the running reply ended, the
  // ghost's log started, the ghost made current, its greeting, the choice stored. Main
  // thread. Returns what to tell the user of a switch that was made.
  std::vector<std::string> enterGhost(const std::string& path, std::shared_ptr<const Ghost> ghost,
                                      std::shared_ptr<const Shell> shell);
  std::string unlistedReason(const std::string& folder) const;

  std::unique_ptr<FrontEnd> front_end_;
  std::unique_ptr<CredentialStore> credentials_;
  AppFolders folders_;
  // Whether the host still stands, for what workers post to the main thread (before the
  // units that hand it to their workers).
  std::shared_ptr<bool> standing_ = std::make_shared<bool>(true);
  UserData user_;
  ConversationLogs logs_;
  std::unique_ptr<CatalogueKeeper> catalogue_;
  IntervalTalk interval_talk_;
  bool ghost_booted_ = false;
  std::unique_ptr<MemoryKeeper> memory_;
  std::vector<std::string> start_notices_;  // shown to the user once the event loop runs

  // The latest switch asked for (main thread), for the switch workers' results posted to the
  // main thread.
  std::uint64_t switch_ticket_ = 0;
  mutable std::mutex current_mutex_;  // guards the swap of ghost_ and shell_
  std::shared_ptr<const Ghost> ghost_;
  std::shared_ptr<const Shell> shell_;

  std::unique_ptr<ImageWindowControl> imageWindowController_;
  std::unique_ptr<TalkWindowControl> talkWindowController_;
  std::unique_ptr<ApiKeyControl> apiKeyController_;
};

}  // namespace ostrelle
