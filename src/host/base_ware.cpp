#include "host/base_ware.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "chat/chat.h"
#include "files/atomic_file.h"
#include "files/text_file.h"
#include "host/autostart.h"
#include "host/ghost_health.h"
#include "host/ghost_install.h"
#include "stores/conversation_archive.h"
#include "stores/credential_store.h"
#include "stores/general_data.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;

BaseWare::BaseWare(std::unique_ptr<FrontEnd> front_end,
                   std::unique_ptr<CredentialStore> credentials, AppFolders folders)
    : front_end_(std::move(front_end)),
      credentials_(std::move(credentials)),
      folders_(std::move(folders)),
      data_(std::make_unique<GeneralData>()) {
  data_path_ = path_in_savedir("data.yaml");
  // The worker holds copies of the folders: it may outlive the host while a read hangs.
  catalogue_ = std::make_unique<CatalogueKeeper>(
      [resources = folders_.resources, savedir = folders_.savedir] {
        return ostrelle::getGhostInfos(resources, savedir);
      },
      [resources = folders_.resources, savedir = folders_.savedir] {
        return catalogueStamp(resources, savedir);
      });
  catalogue_->setExamine([savedir = folders_.savedir](const GhostCatalogue& catalogue) {
    return brokenGhosts(catalogue, savedir);
  });
}

BaseWare::~BaseWare() {
  *standing_ = false;  // switch results still queued find the host gone
  {
    std::lock_guard lock(talk_mutex_);
    talk_stop_ = true;
  }
  talk_wake_.notify_all();
  if (talk_thread_.joinable()) talk_thread_.join();
  // Exchange threads report to the interval talk under the controller's lifeline: the
  // controller goes while the rest of the host is still whole.
  talkWindowController_.reset();
}

int BaseWare::boot() {
  return appBoot();
}

int BaseWare::appBoot() {
  locateSampleGhostsExt();
  loadGeneralData();
  initilizeSetting();
  const GhostCatalogue catalogue = catalogue_->readNow();
  moveOldMessages(catalogue);
  removeStoreLeftovers(catalogue);
  chooseBootGhost(catalogue);
  imageWindowController_ = front_end_->createImageWindowController(*this);
  talkWindowController_ = front_end_->createTalkWindowController(*this, *this);
  talkWindowController_->setTypingPause(
      std::chrono::milliseconds(std::lround(settings_.typing_interval * 1000)));
  apiKeyController_ = front_end_->createApiKeyController(*this);
  return front_end_->run();
}

// A crash in the middle of a store's write leaves a full copy of it beside the store.
void BaseWare::removeStoreLeftovers(const GhostCatalogue& catalogue) const {
  removeStaleTemporaries(data_path_);
  const fs::path builtin_root = (folders_.resources / "ghosts").lexically_normal();
  for (const auto& [folder, name] : catalogue) {
    const fs::path path(folder);
    const bool builtin = path.lexically_normal().parent_path() == builtin_root;
    removeStaleTemporaries(builtin ? builtinMessagesFile(path) : path / "messages.json");
  }
}

// The stored choice when it loads, else the default ghost. A stored ghost that fails to
// load, or whose shell has no surface images (it would stand invisible), must not lock the
// user out: the start goes on with the default, the user is told why once the event loop
// runs, and the stored choice stays, so the ghost comes back once it is fixed. A stored
// built-in ghost that the catalogue no longer lists belongs to a moved installation: the
// default replaces it without a word.
std::string BaseWare::chooseBootGhost(const GhostCatalogue& catalogue) {
  const std::optional<std::string> stored = data_->get("ghost");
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
  } else if (stored && fs::path(*stored).parent_path().filename() == "ghosts_ext") {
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

}  // namespace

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
  if (!data_->get(kApiKeyEntry)) {
    apiKeyController_->show();
    return;
  }
  imageWindowController_->show();
  initializeMessages();
  talkWindowController_->chatBackground_(ghost()->OnBoot());
  startIntervalTalk();
  ghost_booted_ = true;
}

void BaseWare::changeGhost(const std::string& path) {
  // Everything that can fail for the new ghost happens before it becomes current.
  auto [ghost, shell] = loadBootable(path);
  enterGhost(path, std::move(ghost), std::move(shell));
}

void BaseWare::enterGhost(const std::string& path, std::shared_ptr<const Ghost> ghost,
                          std::shared_ptr<const Shell> shell) {
  startConversation(*ghost);
  setCurrent(ghost, std::move(shell));
  imageWindowController_->setSurfaceId_(0);
  talkWindowController_->chatBackground_(ghost->OnBoot());
  data_->set("ghost", path);
  saveGeneralData();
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

bool BaseWare::isTalking() const {
  return talkWindowController_ && talkWindowController_->isTalking();
}

void BaseWare::stopTalking() {
  talkWindowController_->stopTalking();
}

void BaseWare::skipReply() {
  talkWindowController_->skipTyping();
}

std::vector<PastConversation> BaseWare::conversationHistory() const {
  const std::shared_ptr<const Ghost> current = ghost();
  std::vector<PastConversation> history;
  try {
    const ConversationArchive archive(folders_.savedir / "history");
    for (const auto& entry : archive.list(fs::path(current->path()).filename().string())) {
      PastConversation past;
      past.ghost_name = current->name();
      past.start = entry.start;
      past.error = entry.error;
      if (entry.error.empty())
        past.lines = readableTranscript(entry.messages, current->face_symbols());
      history.push_back(std::move(past));
    }
  } catch (const std::exception& e) {
    PastConversation unreadable;
    unreadable.ghost_name = current->name();
    unreadable.error = e.what();
    history.push_back(std::move(unreadable));
  }
  return history;
}

std::optional<std::string> BaseWare::storeSettings() {
  settings_.write(*data_);
  // A key the store refuses stays in data.yaml; that trouble was told when the key was
  // registered, so only data.yaml's own failure is told here.
  moveKeyToStore();
  try {
    data_->save(data_path_, keyInStore());
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(
               "設定を保存できませんでした。この設定は今回の起動中だけ使います。\n\n理由: ") +
           e.what();
  }
}

void BaseWare::pokeGhost() {
  if (isTalking()) return;
  talkWindowController_->chatBackground_(ghost()->OnClicked());
}

void BaseWare::openTalkEntry() {
  talkWindowController_->openTalkEntry();
}

void BaseWare::openApiKeyDialog() {
  apiKeyController_->show();
}

std::vector<std::string> BaseWare::registerApiKey(const std::string& key) {
  std::vector<std::string> notices;
  chat::setApiKey(key);
  setGeneralDataEntry(kApiKeyEntry, key);
  try {
    saveGeneralData();
  } catch (const CredentialStoreError& e) {
    notices.push_back(
        std::string(
            "APIキーを保存できませんでした。このキーは今回の起動中だけ使います。\n\n理由: ") +
        e.what());
  } catch (const std::exception& e) {
    // The key is in the credential store; only data.yaml could not be written.
    notices.push_back(std::string("設定を保存できませんでした。\n\n理由: ") + e.what());
  }
  if (!ghost_booted_) {
    try {
      ghostBoot();
    } catch (const std::exception& e) {
      notices.push_back(e.what());
    }
  }
  return notices;
}

void BaseWare::switchGhost(const std::string& path, SwitchDone done) {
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
      if (!failure) {
        try {
          enterGhost(path, std::move(ghost), std::move(shell));
        } catch (const std::exception& e) {
          failure = e.what();
        }
      }
      if (failure) std::cerr << "ostrelle: cannot switch to " << path << ": " << *failure << '\n';
      if (done) done(failure ? std::optional(switchFailure(*failure)) : std::nullopt);
    });
  }).detach();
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
  return settings_;
}

std::vector<std::string> BaseWare::applySettings(const Settings& wanted) {
  if (std::optional<std::string> problem = wanted.problem()) return {*problem};
  settings_ = wanted;
  interval_talk_ = wanted.interval_talk;
  chat::setModel(wanted.model.value_or(""));
  chat::setBaseUrl(wanted.base_url.value_or(""));
  if (talkWindowController_)
    talkWindowController_->setTypingPause(
        std::chrono::milliseconds(std::lround(wanted.typing_interval * 1000)));
  if (imageWindowController_) imageWindowController_->applySettings(wanted);
  if (std::optional<std::string> failure = storeSettings()) return {*failure};
  return {};
}

WindowPositions BaseWare::windowPositions() const {
  return WindowPositions::read(*data_);
}

std::optional<std::string> BaseWare::saveWindowPositions(const WindowPositions& positions) {
  positions.write(*data_);
  try {
    saveGeneralData();
  } catch (const std::exception& e) {
    return std::string("ウィンドウの位置を保存できませんでした。\n\n理由: ") + e.what();
  }
  return std::nullopt;
}

void BaseWare::quit() {
  front_end_->quit();
}

// ---- interval talk ----

void BaseWare::startIntervalTalk() {
  talk_thread_ = std::thread([this] {
    try {
      refresh_talk();
    } catch (const std::exception& e) {
      std::cerr << "ostrelle: interval talk stopped: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "ostrelle: interval talk stopped by an unknown failure\n";
    }
  });
}

void BaseWare::refresh_talk() {
  // Beats keep their distance from the boot, whatever a beat costs. A failure reported
  // while the host waits makes the wait longer at once.
  auto beat = std::chrono::steady_clock::now();
  std::unique_lock lock(talk_mutex_);
  for (;;) {
    for (;;) {
      if (talk_stop_) return;
      const auto next = beat + talk_backoff_.wait();
      if (std::chrono::steady_clock::now() >= next) break;
      talk_wake_.wait_until(lock, next);
    }
    beat += talk_backoff_.wait();
    lock.unlock();
    const bool balloon_closed = talkWindowController_->balloonClosed();
    const bool entry_closed = talkWindowController_->talkEntryClosed();
    if (interval_talk_ && balloon_closed && entry_closed) {
      const std::shared_ptr<const Ghost> current = ghost();
      talkWindowController_->chatBackground_(current->OnInterval(),
                                             [this](ExchangeOutcome outcome) {
                                               std::lock_guard guard(talk_mutex_);
                                               talk_backoff_.record(outcome);
                                               talk_wake_.notify_all();
                                             });
    }
    lock.lock();
  }
}

// ---- general data ----

void BaseWare::loadGeneralData() {
  *data_ = GeneralData::load(data_path_);
  try {
    if (std::optional<std::string> key = credentials_->read()) {
      data_->set(kApiKeyEntry, *key);
      stored_key_ = std::move(key);
    }
  } catch (const CredentialStoreError& e) {
    std::cerr << "ostrelle: no API key from the credential store: " << e.what() << '\n';
  }
}

std::optional<CredentialStoreError> BaseWare::moveKeyToStore() {
  const std::optional<std::string> key = data_->get(kApiKeyEntry);
  if (!key || stored_key_ == key) return std::nullopt;
  try {
    credentials_->write(*key);
    stored_key_ = key;
    return std::nullopt;
  } catch (const CredentialStoreError& e) {
    return e;
  }
}

bool BaseWare::keyInStore() const {
  const std::optional<std::string> key = data_->get(kApiKeyEntry);
  return key.has_value() && key == stored_key_;
}

void BaseWare::saveGeneralData() {
  const std::optional<CredentialStoreError> refused = moveKeyToStore();
  try {
    data_->save(data_path_, keyInStore());
  } catch (const std::exception& e) {
    // Both failed: the key's loss is what the user must hear of; the file's reason goes along.
    if (refused) throw CredentialStoreError(std::string(refused->what()) + "; " + e.what());
    throw;
  }
  if (refused) throw *refused;
}

void BaseWare::initilizeSetting() {
  if (auto key = data_->get(kApiKeyEntry)) chat::setApiKey(*key);
  settings_ = Settings::read(*data_);
  interval_talk_ = settings_.interval_talk;
  chat::setModel(settings_.model.value_or(""));
  chat::setBaseUrl(settings_.base_url.value_or(""));
}

std::optional<std::string> BaseWare::generalDataEntry(std::string_view key) const {
  return data_->get(key);
}

void BaseWare::setGeneralDataEntry(std::string_view key, std::string value) {
  // A key set anew (a registration) is written to the store at the next save even when it
  // equals the one read at start: the entry may have been removed from the store since.
  if (key == kApiKeyEntry) stored_key_.reset();
  data_->set(key, std::move(value));
}

// ---- conversation logs ----

namespace {

bool isBuiltin(const Ghost& ghost) {
  return dynamic_cast<const BuiltinGhost*>(&ghost) != nullptr;
}

// Moves `from` to `to` (which does not exist yet). Where a rename cannot do it (another file
// system, a read-only folder), the log is copied, and the old one is removed when it can be.
void moveLog(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  writeFileAtomically(to, readTextFile(from));
  fs::remove(from, ec);
}

}  // namespace

fs::path BaseWare::builtinMessagesFile(const fs::path& ghost_folder) const {
  return folders_.savedir / "ghosts" / ghost_folder.filename() / "messages.json";
}

fs::path BaseWare::messagesFile(const Ghost& ghost) const {
  if (isBuiltin(ghost)) return builtinMessagesFile(ghost.path());
  return fs::path(ghost.path()) / "messages.json";
}

// Earlier versions kept built-in ghosts' logs beside the program: in the resource folder, or
// in the program's own folder of the old build tree. Such a log moves to the data folder
// the first time, unless a log is already there.
void BaseWare::moveOldMessages(const GhostCatalogue& catalogue) {
  std::vector<fs::path> old_roots = {folders_.resources / "ghosts"};
  if (!folders_.program_dir.empty() && folders_.program_dir != folders_.resources)
    old_roots.push_back(folders_.program_dir / "ghosts");
  for (const auto& entry : catalogue) {
    const fs::path folder(entry.first);
    if (folder.parent_path().filename() == "ghosts_ext") continue;  // keeps its own log
    const fs::path target = builtinMessagesFile(folder);
    std::error_code ec;
    if (fs::exists(target, ec)) continue;
    for (const fs::path& root : old_roots) {
      const fs::path old = root / folder.filename() / "messages.json";
      if (!fs::is_regular_file(old, ec)) continue;
      try {
        moveLog(old, target);
      } catch (const std::exception& e) {
        std::cerr << "ostrelle: the log " << old << " was not moved: " << e.what() << '\n';
        start_notices_.push_back("以前の会話ログを新しい場所へ移せませんでした。\n" + old.string() +
                                 " → " + target.string() + "\n" + e.what());
      }
      break;
    }
  }
}

void BaseWare::initializeMessages(bool force) {
  const std::shared_ptr<const Ghost> current = ghost();
  std::error_code ec;
  if (force || !fs::exists(messagesFile(*current), ec)) startConversation(*current);
}

void BaseWare::startConversation(const Ghost& ghost) {
  if (settings_.keep_conversation) {
    std::optional<MessageList> log;
    try {
      log = loadMessages(ghost);
    } catch (const std::exception& e) {
      // A log that cannot be continued is kept in the history and started afresh.
      std::cerr << "ostrelle: the conversation cannot be continued: " << e.what() << '\n';
    }
    if (log && !log->empty()) {
      (*log)[0] = ghost.Base();  // an edited persona takes effect
      saveMessages(ghost, *log);
      return;
    }
  }
  archiveLog(ghost);
  saveMessages(ghost, {ghost.Base()});
}

void BaseWare::archiveLog(const Ghost& ghost) const {
  const fs::path file = messagesFile(ghost);
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  const ConversationArchive archive(path_in_savedir("history"));
  const std::string folder = fs::path(ghost.path()).filename().string();
  MessageList log;
  try {
    log = loadMessages(ghost);
  } catch (const MessagesFormatError&) {
    archive.addBytes(folder, readTextFile(file), conversationStart({}, file));
    return;
  }
  if (log.size() < 2) return;  // the base message alone is no conversation
  archive.add(folder, log, conversationStart(log, file));
}

// The date of the log's first status block (the boot prompt's, as a rule), else the time
// the log was last written.
std::time_t BaseWare::conversationStart(const MessageList& log, const fs::path& file) {
  for (std::size_t i = 1; i < log.size(); ++i)
    if (const std::string* content = log[i].find("content"))
      if (auto block = findStatusBlock(*content); block && block->when) return *block->when;
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
}

MessageList BaseWare::loadMessages(const Ghost& ghost) const {
  return readMessagesFile(messagesFile(ghost));
}

void BaseWare::saveMessages(const Ghost& ghost, const MessageList& messages) const {
  const fs::path file = messagesFile(ghost);
  fs::create_directories(file.parent_path());
  writeMessagesFile(file, messages);
}

// ---- folders, catalogue and loading ----

fs::path BaseWare::safe_path(std::string_view relative) const {
  return folders_.resources / relative;
}

fs::path BaseWare::path_in_savedir(std::string_view relative) const {
  createPrivateFolders(folders_.savedir);
  return folders_.savedir / relative;
}

GhostInstallOutcome BaseWare::installGhost(const std::string& archive) {
  return installGhostFromArchive(archive, folders_.savedir);
}

GhostMenuEntries BaseWare::ghostMenuEntries() const {
  return catalogue_->entries();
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
