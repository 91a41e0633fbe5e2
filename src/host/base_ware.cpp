#include "host/base_ware.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <system_error>

#include "chat/chat.h"
#include "files/text_file.h"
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
}

BaseWare::~BaseWare() {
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
  chooseBootGhost(getGhostInfos());
  imageWindowController_ = front_end_->createImageWindowController(*this);
  talkWindowController_ = front_end_->createTalkWindowController(*this, *this);
  talkWindowController_->setTypingPause(
      std::chrono::milliseconds(std::lround(settings_.typing_interval * 1000)));
  apiKeyController_ = front_end_->createApiKeyController(*this);
  return front_end_->run();
}

// The stored choice when the catalogue still lists it, else the default ghost. A stored
// ghost whose shell has no surface images would stand invisible (and so could not be
// switched away from); the default is used instead, with a line on standard error.
std::string BaseWare::chooseBootGhost(const GhostCatalogue& catalogue) {
  const std::optional<std::string> stored = data_->get("ghost");
  const bool listed =
      stored && std::any_of(catalogue.begin(), catalogue.end(),
                            [&](const auto& entry) { return entry.first == *stored; });
  std::string folder = listed ? *stored : ostrelle::searchGhostPathFromName(catalogue, "tovani");
  auto ghost = loadGhost(folder);
  auto shell = loadShell(folder);
  if (shell->empty() && listed) {
    std::cerr << "ostrelle: the ghost " << folder
              << " has no surface images; starting with the default ghost\n";
    folder = ostrelle::searchGhostPathFromName(catalogue, "tovani");
    ghost = loadGhost(folder);
    shell = loadShell(folder);
  }
  if (shell->empty())
    throw GhostLoadError("the ghost " + folder + " has no surface images (shell/surface*.png)");
  setCurrent(std::move(ghost), std::move(shell));
  return folder;
}

void BaseWare::ghostBoot() {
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
  auto ghost = loadGhost(path);
  auto shell = loadShell(path);
  if (shell->empty())
    throw GhostLoadError("the ghost " + path + " has no surface images (shell/surface*.png)");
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

bool BaseWare::keepConversation() const {
  return settings_.keep_conversation;
}

std::optional<std::string> BaseWare::setKeepConversation(bool keep) {
  settings_.keep_conversation = keep;
  return storeSettings();
}

std::optional<std::string> BaseWare::setIntervalTalk(bool talk) {
  settings_.interval_talk = talk;
  interval_talk_ = talk;
  return storeSettings();
}

std::optional<std::string> BaseWare::storeSettings() {
  settings_.write(*data_);
  try {
    saveGeneralData();
    return std::nullopt;
  } catch (const CredentialStoreError&) {
    // data.yaml was written; the key's own trouble was told when it was registered.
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

GhostCatalogue BaseWare::ghostMenuEntries() const {
  try {
    return getGhostInfos();
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: the ghost list cannot be read: " << e.what() << '\n';
    return {};
  }
}

std::optional<std::string> BaseWare::switchGhost(const std::string& path) {
  try {
    changeGhost(path);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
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

void BaseWare::saveGeneralData() {
  const std::optional<std::string> key = data_->get(kApiKeyEntry);
  bool in_store = false;
  std::optional<CredentialStoreError> refused;
  if (key) {
    if (stored_key_ == key) {
      in_store = true;
    } else {
      try {
        credentials_->write(*key);
        stored_key_ = key;
        in_store = true;
      } catch (const CredentialStoreError& e) {
        refused = e;
      }
    }
  }
  try {
    data_->save(data_path_, in_store);
  } catch (const std::exception& e) {
    // Both failed: the key's loss is what the user must hear of; the file's reason goes along.
    if (refused) throw CredentialStoreError(std::string(refused->what()) + "; " + e.what());
    throw;
  }
  if (refused) throw *refused;
}

void BaseWare::initilizeSetting() {
  if (auto key = data_->get(kApiKeyEntry)) chat::setApiKey(*key);
  if (auto model = data_->get("model")) chat::setModel(*model);
  settings_ = Settings::read(*data_);
  interval_talk_ = settings_.interval_talk;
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

void BaseWare::initializeMessages(bool force) {
  const std::shared_ptr<const Ghost> current = ghost();
  std::error_code ec;
  if (force || !fs::exists(logFile(*current), ec)) startConversation(*current);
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
  const fs::path file = logFile(ghost);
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

fs::path BaseWare::logFile(const Ghost& ghost) const {
  return fs::path(ghost.path()) / "messages.json";
}

MessageList BaseWare::loadMessages(const Ghost& ghost) const {
  return readMessagesFile(logFile(ghost));
}

void BaseWare::saveMessages(const Ghost& ghost, const MessageList& messages) const {
  writeMessagesFile(logFile(ghost), messages);
}

// ---- folders, catalogue and loading ----

fs::path BaseWare::safe_path(std::string_view relative) const {
  return folders_.resources / relative;
}

fs::path BaseWare::path_in_savedir(std::string_view relative) const {
  fs::create_directories(folders_.savedir);
  return folders_.savedir / relative;
}

GhostCatalogue BaseWare::getGhostInfos() const {
  fs::create_directories(folders_.savedir);
  return ostrelle::getGhostInfos(folders_.resources, folders_.savedir);
}

std::string BaseWare::searchGhostPathFromName(std::string_view query) const {
  return ostrelle::searchGhostPathFromName(getGhostInfos(), query);
}

void BaseWare::locateSampleGhostsExt() const {
  fs::create_directories(folders_.savedir);
  ostrelle::locateSampleGhostsExt(folders_.resources, folders_.savedir);
}

std::shared_ptr<const Ghost> BaseWare::loadGhost(const std::string& path) const {
  return ostrelle::loadGhost(path, folders_.resources);
}

std::shared_ptr<const Shell> BaseWare::loadShell(const std::string& path) const {
  return ostrelle::loadShell(path);
}

}  // namespace ostrelle
