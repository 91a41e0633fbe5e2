#pragma once
// The host: owns the current ghost and shell, the window controllers and the stores, and
// runs the start sequence, the ghost boot, ghost switching and the interval talk.
//
// Lifetime: exchange threads and the interval talk thread use the host and its
// controllers, so the one BaseWare must outlive every thread. The program never destroys
// it: main ends the process with _Exit once the event loop has returned. (Tests that
// destroy one: the destructor stops and joins the interval talk thread first.)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "chat/chat_message.h"
#include "conversation/exchange_host.h"
#include "conversation/interval_backoff.h"
#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts/shell.h"
#include "host/app_folders.h"
#include "host/catalogue_keeper.h"
#include "host/front_end.h"
#include "host/host_actions.h"
#include "stores/credential_store.h"
#include "stores/settings.h"

namespace ostrelle {

class GeneralData;

class BaseWare : public ExchangeHost, public HostActions {
 public:
  BaseWare(std::unique_ptr<FrontEnd> front_end, std::unique_ptr<CredentialStore> credentials,
           AppFolders folders);
  ~BaseWare() override;

  // The start sequence; returns only when the application ends, with its exit code.
  // A failure before the event loop runs is thrown to the caller (main ends with it).
  int boot();
  int appBoot();

  // Main thread. Tells the user first when the stored ghost could not be loaded at start.
  // Boots the current ghost or, without a key, shows the API key dialog.
  // Once a boot has found a key, later calls do nothing. Failures are thrown to the caller
  // (the steps done before stay done; the ghost is not booted).
  void ghostBoot();
  // Main thread. Switches to the ghost folder `path` (from the catalogue). The new ghost
  // becomes current only once it, its shell and its reset log are in place: any failure up
  // to there is thrown and leaves the current ghost, shell, log and stored choice as they
  // were. A ghost whose shell has no surface images is refused. A failure to store the
  // choice afterwards is thrown with the switch done.
  void changeGhost(const std::string& path);

  // The time between interval talk beats (30 s) and the longest wait that failures can push
  // it to (10 min). Set them before the ghost boots.
  void setTalkInterval(std::chrono::milliseconds interval,
                       std::chrono::milliseconds longest = std::chrono::minutes(10)) {
    talk_backoff_ = IntervalBackoff(interval, longest);
  }

  // General data: `ghost` (and any other entry) in data.yaml, `API_Key` in the credential
  // store. A store that cannot be read counts as holding no key (one line on stderr).
  // saveGeneralData writes data.yaml and then throws CredentialStoreError if the store
  // refused the key (also when data.yaml failed too), or std::runtime_error when only
  // data.yaml could not be written. initilizeSetting hands a known key to chat::setApiKey,
  // reads the typed settings (stores/settings.h) and hands their model and base address to
  // chat::setModel and chat::setBaseUrl.
  void loadGeneralData();
  void saveGeneralData();
  void initilizeSetting();
  std::optional<std::string> generalDataEntry(std::string_view key) const;
  void setGeneralDataEntry(std::string_view key, std::string value);

  // Conversation logs. A built-in ghost keeps its messages.json in the application data
  // folder under ghosts/<name>/ (the resource folder is never written); an external ghost
  // keeps it in its own folder.
  std::filesystem::path messagesFile(const Ghost& ghost) const;
  // Conversation logs (messages.json in each ghost folder). initializeMessages starts the
  // current ghost's conversation at its boot: afresh (the old log archived first), or, with
  // the keep_conversation setting, on from the stored log with a refreshed persona.
  void initializeMessages(bool force = true);
  MessageList loadMessages(const Ghost& ghost) const override;
  void saveMessages(const Ghost& ghost, const MessageList& messages) const override;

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

  bool ghost_booted() const { return ghost_booted_; }

  // HostActions: what the windows may ask of the host.
  bool isTalking() const override;
  void stopTalking() override;
  void skipReply() override;
  void pokeGhost() override;
  void openTalkEntry() override;
  void openApiKeyDialog() override;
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
  WindowPositions windowPositions() const override;
  std::optional<std::string> saveWindowPositions(const WindowPositions& positions) override;
  std::vector<PastConversation> conversationHistory() const override;
  void quit() override;

  ImageWindowControl& imageWindowController() { return *imageWindowController_; }
  TalkWindowControl& talkWindowController() { return *talkWindowController_; }
  ApiKeyControl& apiKeyController() { return *apiKeyController_; }
  FrontEnd& frontEnd() { return *front_end_; }

 private:
  void startIntervalTalk();
  void refresh_talk();
  void setCurrent(std::shared_ptr<const Ghost> ghost, std::shared_ptr<const Shell> shell);
  void moveOldMessages(const GhostCatalogue& catalogue);
  // Where the built-in ghost of `ghost_folder` keeps its log.
  std::filesystem::path builtinMessagesFile(const std::filesystem::path& ghost_folder) const;
  // Starts `ghost`'s log for its boot: afresh with its base message, the old log archived
  // first, or (keep_conversation) on from the stored log with element 0 refreshed.
  void startConversation(const Ghost& ghost);
  // Keeps the ghost's log in the history unless it holds no more than the base message.
  void archiveLog(const Ghost& ghost) const;
  static std::time_t conversationStart(const MessageList& log, const std::filesystem::path& file);
  // Writes settings_ into data.yaml; what to tell the user when that fails.
  std::optional<std::string> storeSettings();
  // Moves a key that data.yaml holds into the credential store; the store's refusal, if any.
  std::optional<CredentialStoreError> moveKeyToStore();
  // Whether data.yaml's key is the one the credential store holds (so the file leaves it out).
  bool keyInStore() const;
  std::string chooseBootGhost(const GhostCatalogue& catalogue);
  // The ghost of `folder` and its shell; a shell without surface images fails the load.
  std::pair<std::shared_ptr<const Ghost>, std::shared_ptr<const Shell>> loadBootable(
      const std::string& folder) const;
  // The rest of a switch, once the ghost's files are read: its log started, the ghost made
  // current, its greeting, the choice stored. Main thread.
  void enterGhost(const std::string& path, std::shared_ptr<const Ghost> ghost,
                  std::shared_ptr<const Shell> shell);
  std::string unlistedReason(const std::string& folder) const;
  void removeStoreLeftovers(const GhostCatalogue& catalogue) const;

  std::unique_ptr<FrontEnd> front_end_;
  std::unique_ptr<CredentialStore> credentials_;
  AppFolders folders_;
  bool ghost_booted_ = false;
  std::filesystem::path data_path_;
  std::unique_ptr<GeneralData> data_;
  std::unique_ptr<CatalogueKeeper> catalogue_;
  Settings settings_;                       // main thread
  std::optional<std::string> stored_key_;   // the key the credential store is known to hold
  std::vector<std::string> start_notices_;  // shown to the user once the event loop runs

  // The latest switch asked for (main thread), and whether the host still stands, for the
  // switch workers' results posted to the main thread.
  std::uint64_t switch_ticket_ = 0;
  std::shared_ptr<bool> standing_ = std::make_shared<bool>(true);
  mutable std::mutex current_mutex_;  // guards the swap of ghost_ and shell_
  std::shared_ptr<const Ghost> ghost_;
  std::shared_ptr<const Shell> shell_;

  std::unique_ptr<ImageWindowControl> imageWindowController_;
  std::unique_ptr<TalkWindowControl> talkWindowController_;
  std::unique_ptr<ApiKeyControl> apiKeyController_;

  std::mutex talk_mutex_;
  IntervalBackoff talk_backoff_;  // guarded by talk_mutex_
  std::atomic<bool> interval_talk_{true};
  std::condition_variable talk_wake_;
  bool talk_stop_ = false;  // guarded by talk_mutex_
  std::thread talk_thread_;
};

}  // namespace ostrelle
