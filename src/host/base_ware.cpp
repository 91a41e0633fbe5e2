#include "host/base_ware.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <thread>
#include <tuple>
#include <utility>

#include "chat/chat.h"
#include "files/atomic_file.h"
#include "host/autostart.h"
#include "host/ghost_health.h"
#include "host/ghost_install.h"
#include "host/store_failure_texts.h"

namespace ostrelle {

namespace fs = std::filesystem;

namespace {

// A ghost that can boot: its definition and a shell with surface images. Touches only files.
std::pair<std::shared_ptr<const Ghost>, std::shared_ptr<const Shell>> loadBootableGhost(
    const std::string& folder, const fs::path& resources) {
  auto ghost = loadGhost(folder, resources);
  auto shell = loadShell(folder);
  if (shell->empty())
    throw GhostLoadError("the ghost " + folder + " has no surface images (shell/surface*.png)");
  return {std::move(ghost), std::move(shell)};
}

std::string switchFailure(const std::string& reason) {
  return "ゴーストを切り替えられませんでした。\n\n理由: " + reason;
}

std::string joined(const std::vector<std::string>& notices) {
  std::string all;
  for (const std::string& notice : notices) all += (all.empty() ? "" : "\n\n") + notice;
  return all;
}

}  // namespace

BaseWare::BaseWare(std::unique_ptr<FrontEnd> front_end,
                   std::unique_ptr<CredentialStore> credentials, AppFolders folders)
    : front_end_(std::move(front_end)),
      credentials_(std::move(credentials)),
      folders_(std::move(folders)),
      user_(folders_.savedir / "data.yaml", *credentials_),
      logs_(folders_.resources, folders_.savedir, folders_.program_dir,
            // The history's workers tell from their own threads: the box opens on the main one.
            [queue = front_end_->mainThreadQueue(), front_end = front_end_.get(),
             standing = standing_](std::string text) {
              queue->post([=] {
                if (*standing) front_end->showError(text);
              });
            }) {
  memory_ = makeMemoryKeeper(
      folders_.savedir / "memory", [this] { return ghost(); },
      [queue = front_end_->mainThreadQueue(), front_end = front_end_.get(),
       standing = standing_](const std::string& notice) {
        queue->post([=] {
          if (*standing) front_end->showError(notice);
        });
      });
  // An old log that leaves for the history is the current ghost's (a boot or a switch has
  // just made it so): what it held goes to that ghost's memory.
  logs_.setLogLeaving([this](const fs::path& log_folder, const MessageList& log) {
    const std::shared_ptr<const Ghost> current = ghost();
    if (current && logs_.messagesFile(current->path()).parent_path() == log_folder)
      memory_->logArchived(*current, log);
  });
  // The worker holds copies of the folders: it may outlive the host while a read hangs.
  catalogue_ = std::make_unique<CatalogueKeeper>(
      [resources = folders_.resources, savedir = folders_.savedir] {
        return ostrelle::getGhostInfos(resources, savedir);
      },
      [resources = folders_.resources, savedir = folders_.savedir] {
        return catalogueStamp(resources, savedir);
      });
  // Each read of the catalogue also says which of the user's ghosts do not load, and why.
  catalogue_->setExamine([savedir = folders_.savedir](const GhostCatalogue& catalogue) {
    return brokenGhosts(catalogue, savedir);
  });
}

BaseWare::~BaseWare() {
  *standing_ = false;       // switch results still queued find the host gone
  logs_.setLogLeaving({});  // a history worker may outlive the host
  interval_talk_.stop();
  // Exchange threads report to the interval talk under the controller's lifeline: the
  // controller goes while the rest of the host is still whole.
  talkWindowController_.reset();
  memory_.reset();  // stops its updates and waits for them
}

// ---- the start sequence ----

int BaseWare::boot() {
  return appBoot();
}

int BaseWare::appBoot() {
  try {
    locateSampleGhostsExt();  // a convenience: a full or read-only disk must not stop the start
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: the sample ghost was not copied: " << e.what() << '\n';
    start_notices_.push_back(sampleNotPlacedText(e.what()));
  }
  loadGeneralData();
  initilizeSetting();
  const GhostCatalogue catalogue = catalogue_->readNow();
  for (std::string& notice : logs_.moveOldLogs(catalogue))
    start_notices_.push_back(std::move(notice));
  // A crash in the middle of a store's write leaves a full copy of it beside the store.
  removeStaleTemporaries(user_.file());
  logs_.removeLeftovers(catalogue);
  chooseBootGhost(catalogue);
  imageWindowController_ = front_end_->createImageWindowController(*this);
  talkWindowController_ = front_end_->createTalkWindowController(*this, *this);
  apiKeyController_ = front_end_->createApiKeyController(*this);
  useSettings(user_.settings());
  return front_end_->run();
}

// The stored choice when it loads, else the default ghost. A stored ghost that fails to
// load, or whose shell has no surface images (it would stand invisible), must not lock the
// user out: the start goes on with the default, the user is told why once the event loop
// runs, and the stored choice stays, so the ghost comes back once it is fixed. A stored
// built-in ghost that the catalogue no longer lists belongs to a moved installation: the
// default replaces it without a word.
std::string BaseWare::chooseBootGhost(const GhostCatalogue& catalogue) {
  const std::optional<std::string> stored = user_.ghostChoice();
  const auto listed = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& entry) {
    return stored && entry.first == *stored;
  });
  std::optional<std::pair<std::string, std::string>> failed;  // the ghost's name, the reason
  if (listed != catalogue.end()) {
    try {
      auto [ghost, shell] = loadBootable(*stored);
      setCurrent(std::move(ghost), std::move(shell));
      return *stored;
    } catch (const std::exception& e) {
      failed.emplace(listed->second, e.what());
    }
  } else if (stored && !logs_.isBuiltin(*stored) &&
             fs::path(*stored).parent_path().filename() == "ghosts_ext") {
    failed.emplace(fs::path(*stored).filename().string(), unlistedReason(*stored));
  }
  const std::string folder = ostrelle::searchGhostPathFromName(catalogue, "tovani");
  auto [ghost, shell] = loadBootable(folder);
  if (failed) {
    std::cerr << "ostrelle: the ghost " << *stored << " cannot be loaded (" << failed->second
              << "); starting with the default ghost\n";
    start_notices_.push_back("ゴースト「" + failed->first + "」を読み込めませんでした。" +
                             ghost->name() + "で起動します。\n" + failed->second);
  }
  setCurrent(std::move(ghost), std::move(shell));
  return folder;
}

std::pair<std::shared_ptr<const Ghost>, std::shared_ptr<const Shell>> BaseWare::loadBootable(
    const std::string& folder) const {
  return loadBootableGhost(folder, folders_.resources);
}

// Why an external ghost folder is not in the catalogue: the load's failure, if it fails.
std::string BaseWare::unlistedReason(const std::string& folder) const {
  try {
    loadGhost(folder);
  } catch (const std::exception& e) {
    return e.what();
  }
  return folder + "/ghost.yaml has no text `name`, so the ghost is not in the ghost menu";
}

void BaseWare::ghostBoot() {
  for (const std::string& notice : std::exchange(start_notices_, {})) front_end_->showError(notice);
  if (ghost_booted_) return;
  if (!user_.apiKey()) {
    apiKeyController_->show();
    return;
  }
  imageWindowController_->show();
  memory_->ghostEntered(*ghost());
  try {
    initializeMessages();
  } catch (const std::exception& e) {
    // The exchange tells each failure of the log again; the ghost still boots.
    std::cerr << "ostrelle: the conversation log was not started: " << e.what() << '\n';
    front_end_->showError(logNotStartedText(ghost()->name(), e.what()));
  }
  talkWindowController_->chatBackground_(ghost()->OnBoot());
  interval_talk_.start([this](ExchangeDone report) { refresh_talk(std::move(report)); });
  ghost_booted_ = true;
}

// ---- switching ----

std::vector<std::string> BaseWare::changeGhost(const std::string& path) {
  // Everything that can fail for the new ghost happens before it becomes current.
  auto [ghost, shell] = loadBootable(path);
  return enterGhost(path, std::move(ghost), std::move(shell));
}

void BaseWare::switchGhost(const std::string& path, SwitchDone done) {
  if (!ghost_booted_) {
    // Without a key nothing may be sent, nor a choice stored: the key comes first.
    apiKeyController_->show();
    return;
  }
  const std::uint64_t ticket = ++switch_ticket_;
  // The worker holds copies only; a file that never answers keeps it, and nothing else.
  std::thread([this, path, done = std::move(done), ticket, standing = standing_,
               resources = folders_.resources, queue = front_end_->mainThreadQueue()] {
    std::shared_ptr<const Ghost> ghost;
    std::shared_ptr<const Shell> shell;
    std::optional<std::string> failure;
    try {
      std::tie(ghost, shell) = loadBootableGhost(path, resources);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    queue->post([this, path, done, ticket, standing, ghost, shell, failure]() mutable {
      if (!*standing || ticket != switch_ticket_) return;  // gone, or replaced by a later one
      std::optional<std::string> tell;
      if (!failure) {
        try {
          const std::vector<std::string> notices = enterGhost(path, ghost, shell);
          if (!notices.empty()) tell = joined(notices);
        } catch (const std::exception& e) {
          failure = e.what();
        }
      }
      if (failure) {
        std::cerr << "ostrelle: cannot switch to " << path << ": " << *failure << '\n';
        tell = switchFailure(*failure);
      }
      if (done) done(tell);
    });
  }).detach();
}

std::vector<std::string> BaseWare::enterGhost(const std::string& path,
                                              std::shared_ptr<const Ghost> ghost,
                                              std::shared_ptr<const Shell> shell) {
  std::vector<std::string> notices;
  memory_->ghostEntered(*ghost);
  logs_.start(*ghost, user_.settings().keep_conversation);
  setCurrent(ghost, std::move(shell));
  imageWindowController_->setSurfaceId_(0);
  // The old ghost's reply ends first (as 「止める」 does); then the new ghost greets.
  talkWindowController_->chatAfterEnding(ghost->OnBoot());
  if (std::optional<std::string> failure = user_.saveGhostChoice(path)) notices.push_back(*failure);
  return notices;
}

void BaseWare::setCurrent(std::shared_ptr<const Ghost> ghost, std::shared_ptr<const Shell> shell) {
  std::lock_guard lock(current_mutex_);
  ghost_ = std::move(ghost);
  shell_ = std::move(shell);
}

std::shared_ptr<const Ghost> BaseWare::ghost() const {
  std::lock_guard lock(current_mutex_);
  return ghost_;
}

std::shared_ptr<const Shell> BaseWare::shell() const {
  std::lock_guard lock(current_mutex_);
  return shell_;
}

// ---- what the windows may ask ----

void BaseWare::pokeGhost() {
  if (!ghost_booted_ || talkWindowController_->isTalking()) return;
  talkWindowController_->chatBackground_(ghost()->OnClicked());
}

std::vector<std::string> BaseWare::registerApiKey(const std::string& key) {
  chat::setApiKey(key);
  std::vector<std::string> notices = user_.registerApiKey(key);
  if (!ghost_booted_) {
    try {
      ghostBoot();
    } catch (const std::exception& e) {
      notices.push_back(e.what());
    }
  }
  return notices;
}

GhostMenuEntries BaseWare::ghostMenuEntries() const {
  return catalogue_->entries();
}

GhostInstallOutcome BaseWare::installGhost(const std::string& archive) {
  return installGhostFromArchive(archive, folders_.savedir);
}

bool BaseWare::startsAtLogin() const {
  try {
    return Autostart::forCurrentUser().isEnabled();
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: starting at login cannot be set up: " << e.what() << '\n';
    return false;
  }
}

std::optional<std::string> BaseWare::setStartAtLogin(bool on) {
  try {
    const Autostart autostart = Autostart::forCurrentUser();
    on ? autostart.enable() : autostart.disable();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(on ? "ログイン時に起動するよう設定できませんでした。\n"
                          : "ログイン時の起動を解除できませんでした。\n") +
           e.what();
  }
}

Settings BaseWare::settings() const {
  return user_.settings();
}

std::vector<std::string> BaseWare::applySettings(const Settings& wanted) {
  if (std::optional<std::string> problem = wanted.problem()) return {*problem};
  useSettings(wanted);
  if (std::optional<std::string> failure = user_.saveSettings(wanted)) return {*failure};
  return {};
}

void BaseWare::useSettings(const Settings& settings) {
  chat::setModel(settings.model.value_or(""));
  chat::setBaseUrl(settings.base_url.value_or(""));
  interval_talk_.setEnabled(settings.interval_talk);
  memory_->setEnabled(settings.memory);
  if (talkWindowController_) {
    talkWindowController_->setTypingPause(
        std::chrono::milliseconds(std::lround(settings.typing_interval * 1000)));
    talkWindowController_->setRestAtOnce(settings.show_rest_at_once);
  }
  if (imageWindowController_) imageWindowController_->applySettings(settings);
}

std::optional<std::string> BaseWare::baseUrlOverride() const {
  return chat::environmentBaseUrl();
}

WindowPositions BaseWare::windowPositions() const {
  return user_.windowPositions();
}

std::optional<std::string> BaseWare::saveWindowPositions(const WindowPositions& positions) {
  return user_.saveWindowPositions(positions);
}

std::vector<PastConversation> BaseWare::conversationHistory() const {
  return logs_.history(*ghost());
}

PastConversation BaseWare::readPastConversation(const PastConversation& listed) const {
  return logs_.readWhole(*ghost(), listed);
}

std::vector<PastConversation> BaseWare::searchHistory(const std::string& word) const {
  return logs_.search(*ghost(), word);
}

void BaseWare::quit() {
  front_end_->quit();
}

// ---- interval talk ----

void BaseWare::refresh_talk(ExchangeDone report) {
  const bool balloon_closed = talkWindowController_->balloonClosed();
  const bool entry_closed = talkWindowController_->talkEntryClosed();
  if (interval_talk_.enabled() && balloon_closed && entry_closed)
    talkWindowController_->chatBackground_(ghost()->OnInterval(), std::move(report));
}

// ---- general data: forwarders to UserData ----

void BaseWare::loadGeneralData() {
  createPrivateFolders(folders_.savedir);
  for (std::string& notice : user_.load()) start_notices_.push_back(std::move(notice));
}

void BaseWare::saveGeneralData() {
  user_.save();
}

void BaseWare::initilizeSetting() {
  if (const std::optional<std::string>& key = user_.apiKey()) chat::setApiKey(*key);
  useSettings(user_.settings());
}

std::optional<std::string> BaseWare::generalDataEntry(std::string_view key) const {
  return user_.entry(key);
}

void BaseWare::setGeneralDataEntry(std::string_view key, std::string value) {
  user_.setEntry(key, std::move(value));
}

// ---- conversation logs: forwarders to ConversationLogs ----

fs::path BaseWare::messagesFile(const Ghost& ghost) const {
  return logs_.messagesFile(ghost.path());
}

void BaseWare::initializeMessages(bool force) {
  const std::shared_ptr<const Ghost> current = ghost();
  std::error_code ec;
  if (!force && fs::exists(messagesFile(*current), ec)) return;
  logs_.start(*current, user_.settings().keep_conversation);
}

std::string BaseWare::requestMemory(const Ghost& ghost) const {
  return memory_->requestMemory(ghost);
}

void BaseWare::conversationSaved(const Ghost& ghost, const MessageList& saved,
                                 const MessageList& dropped) const {
  memory_->conversationSaved(ghost, saved, dropped);
}

MessageList BaseWare::loadMessages(const Ghost& ghost) const {
  return logs_.load(ghost);
}

std::uint64_t BaseWare::conversationOf(const Ghost& ghost) const {
  return logs_.conversationOf(ghost);
}

bool BaseWare::saveMessages(const Ghost& ghost, const MessageList& messages,
                            std::uint64_t conversation) const {
  return logs_.save(ghost, messages, conversation);
}

void BaseWare::recordSaid(const Ghost& ghost, const MessageList& said) const {
  logs_.record(ghost, said);
}

void BaseWare::saveMessages(const Ghost& ghost, const MessageList& messages) const {
  logs_.save(ghost, messages);
}

// ---- folders, catalogue and loading ----

fs::path BaseWare::safe_path(std::string_view relative) const {
  return folders_.resources / relative;
}

fs::path BaseWare::path_in_savedir(std::string_view relative) const {
  createPrivateFolders(folders_.savedir);
  return folders_.savedir / relative;
}

GhostCatalogue BaseWare::getGhostInfos() const {
  createPrivateFolders(folders_.savedir);
  return ostrelle::getGhostInfos(folders_.resources, folders_.savedir);
}

std::string BaseWare::searchGhostPathFromName(std::string_view query) const {
  return ostrelle::searchGhostPathFromName(getGhostInfos(), query);
}

void BaseWare::locateSampleGhostsExt() const {
  createPrivateFolders(folders_.savedir);
  ostrelle::locateSampleGhostsExt(folders_.resources, folders_.savedir);
}

std::shared_ptr<const Ghost> BaseWare::loadGhost(const std::string& path) const {
  return ostrelle::loadGhost(path, folders_.resources);
}

std::shared_ptr<const Shell> BaseWare::loadShell(const std::string& path) const {
  return ostrelle::loadShell(path);
}

}  // namespace ostrelle
