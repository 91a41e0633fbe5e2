#include "host/conversation_logs.h"

#include <chrono>
#include <iostream>
#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"
#include "stores/conversation_archive.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;

namespace {

// Moves `from` to `to` (which does not exist yet). Where a rename cannot do it (another file
// system, a read-only folder), the log is copied, and the old one is removed when it can be.
void moveLog(const fs::path& from, const fs::path& to) {
  createPrivateFolders(to.parent_path());
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  writeFileAtomically(to, readTextFile(from));
  fs::remove(from, ec);
}

std::string folderName(const Ghost& ghost) {
  return fs::path(ghost.path()).filename().string();
}

}  // namespace

ConversationLogs::ConversationLogs(fs::path resources, fs::path savedir, fs::path program_dir)
    : resources_(std::move(resources)),
      savedir_(std::move(savedir)),
      program_dir_(std::move(program_dir)) {}

bool ConversationLogs::isBuiltin(const fs::path& ghost_folder) const {
  return ghost_folder.lexically_normal().parent_path() ==
         (resources_ / "ghosts").lexically_normal();
}

fs::path ConversationLogs::messagesFile(const fs::path& ghost_folder) const {
  if (isBuiltin(ghost_folder))
    return savedir_ / "ghosts" / ghost_folder.lexically_normal().filename() / "messages.json";
  return ghost_folder / "messages.json";
}

MessageList ConversationLogs::load(const Ghost& ghost) const {
  return readMessagesFile(messagesFile(ghost.path()));
}

std::uint64_t ConversationLogs::conversationOf(const Ghost& ghost) const {
  std::lock_guard lock(mutex_);
  const auto found = conversations_.find(messagesFile(ghost.path()));
  return found == conversations_.end() ? 0 : found->second;
}

bool ConversationLogs::save(const Ghost& ghost, const MessageList& messages,
                            std::uint64_t conversation) const {
  const fs::path file = messagesFile(ghost.path());
  std::lock_guard lock(mutex_);
  const auto found = conversations_.find(file);
  if (conversation != (found == conversations_.end() ? 0 : found->second)) return false;
  createPrivateFolders(file.parent_path());
  writeMessagesFile(file, messages);
  return true;
}

void ConversationLogs::save(const Ghost& ghost, const MessageList& messages) const {
  const fs::path file = messagesFile(ghost.path());
  std::lock_guard lock(mutex_);
  createPrivateFolders(file.parent_path());
  writeMessagesFile(file, messages);
}

std::vector<std::string> ConversationLogs::start(const Ghost& ghost, bool keep) {
  std::vector<std::string> notices;
  const fs::path file = messagesFile(ghost.path());
  if (keep) {
    std::optional<MessageList> log;
    try {
      log = load(ghost);
    } catch (const std::exception& e) {
      // A log that cannot be continued is kept in the history and started afresh.
      std::cerr << "ostrelle: the conversation cannot be continued: " << e.what() << '\n';
    }
    if (log && !log->empty()) {
      (*log)[0] = ghost.Base();  // an edited persona takes effect
      std::lock_guard lock(mutex_);
      createPrivateFolders(file.parent_path());
      writeMessagesFile(file, *log);
      ++conversations_[file];
      return notices;
    }
  }
  std::lock_guard lock(mutex_);
  try {
    archive(ghost);
  } catch (const std::exception& e) {
    // The history is a copy for the user: its failure stops no boot and no switch, and the
    // old conversation stays on the disk where the user is told to look.
    std::cerr << "ostrelle: the conversation could not be kept in the history: " << e.what()
              << '\n';
    std::string notice =
        "以前の会話を履歴に残せませんでした。\n\n理由: " + std::string(e.what()) + "\n\n";
    try {
      notice += "以前の会話は次のファイルに残してあります:\n" + setAside(file).string();
    } catch (const std::exception& moved) {
      std::cerr << "ostrelle: the old log could not be set aside: " << moved.what() << '\n';
      notice += "以前の会話は次のファイルのまま残っていますが、新しい会話で上書きされます:\n" +
                file.string();
    }
    notices.push_back(std::move(notice));
  }
  createPrivateFolders(file.parent_path());
  writeMessagesFile(file, {ghost.Base()});
  ++conversations_[file];
  return notices;
}

fs::path ConversationLogs::setAside(const fs::path& file) const {
  const std::string stamp = ConversationArchive::nameFor(std::time(nullptr));
  for (int n = 0;; ++n) {
    const fs::path aside =
        file.parent_path() / ("messages-" + stamp + (n ? "-" + std::to_string(n) : "") + ".json");
    std::error_code ec;
    if (fs::exists(aside, ec)) continue;
    fs::rename(file, aside);  // the same folder: no space needed, nothing copied
    return aside;
  }
}

void ConversationLogs::archive(const Ghost& ghost) const {
  const fs::path file = messagesFile(ghost.path());
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  const ConversationArchive archive(historyFolder());
  MessageList log;
  try {
    log = readMessagesFile(file);
  } catch (const MessagesFormatError&) {
    archive.addBytes(folderName(ghost), readTextFile(file), conversationStart({}, file));
    return;
  }
  if (log.size() < 2) return;  // the base message alone is no conversation
  archive.add(folderName(ghost), log, conversationStart(log, file));
}

// The date of the log's first status block (the boot prompt's, as a rule), else the time
// the log was last written.
std::time_t ConversationLogs::conversationStart(const MessageList& log, const fs::path& file) {
  for (std::size_t i = 1; i < log.size(); ++i)
    if (const std::string* content = log[i].find("content"))
      if (auto block = findStatusBlock(*content); block && block->when) return *block->when;
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
}

std::vector<PastConversation> ConversationLogs::history(const Ghost& ghost) const {
  std::vector<PastConversation> history;
  try {
    const ConversationArchive archive(historyFolder());
    for (const auto& entry : archive.list(folderName(ghost))) {
      PastConversation past;
      past.ghost_name = ghost.name();
      past.start = entry.start;
      past.error = entry.error;
      if (entry.error.empty())
        past.lines = readableTranscript(entry.messages, ghost.face_symbols());
      history.push_back(std::move(past));
    }
  } catch (const std::exception& e) {
    PastConversation unreadable;
    unreadable.ghost_name = ghost.name();
    unreadable.error = e.what();
    history.push_back(std::move(unreadable));
  }
  return history;
}

std::vector<std::string> ConversationLogs::moveOldLogs(const GhostCatalogue& catalogue) const {
  std::vector<std::string> notices;
  std::vector<fs::path> old_roots = {resources_ / "ghosts"};
  if (!program_dir_.empty() && program_dir_ != resources_)
    old_roots.push_back(program_dir_ / "ghosts");
  for (const auto& entry : catalogue) {
    const fs::path folder(entry.first);
    if (!isBuiltin(folder)) continue;  // keeps its own log
    const fs::path target = messagesFile(folder);
    std::error_code ec;
    if (fs::exists(target, ec)) continue;
    for (const fs::path& root : old_roots) {
      const fs::path old = root / folder.filename() / "messages.json";
      if (!fs::is_regular_file(old, ec)) continue;
      try {
        moveLog(old, target);
      } catch (const std::exception& e) {
        std::cerr << "ostrelle: the log " << old << " was not moved: " << e.what() << '\n';
        notices.push_back("以前の会話ログを新しい場所へ移せませんでした。\n" + old.string() +
                          " → " + target.string() + "\n" + e.what());
      }
      break;
    }
  }
  return notices;
}

void ConversationLogs::removeLeftovers(const GhostCatalogue& catalogue) const {
  for (const auto& entry : catalogue) removeStaleTemporaries(messagesFile(entry.first));
}

}  // namespace ostrelle
