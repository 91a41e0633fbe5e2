/*
 * Gives each ghost folder one messages.json path, which is also the key under which the number of
 * its current conversation is kept. A caller takes that number from conversationOf() and hands it
 * back to save(), which refuses it once start() has counted up; one mutex makes starts and saves
 * take turns. The full record and the history go straight to the keeper, whose worker passes each
 * leaving log to the listener through a shared holder. Two further passes walk the catalogue, to
 * move logs from old places and to tidy up after interrupted writes.
 */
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
  // The copy is written before the old log is touched, so a failure here throws with the old log
  // still in place.
  writeFileAtomically(to, readTextFile(from));
  fs::remove(from, ec);
}

}  // namespace

ConversationLogs::ConversationLogs(fs::path resources, fs::path savedir, fs::path program_dir,
                                   std::function<void(std::string)> tell)
    : resources_(std::move(resources)),
      savedir_(std::move(savedir)),
      program_dir_(std::move(program_dir)),
      keeper_(savedir_ / "history", std::move(tell),
              // On the history's worker, which may outlive this object: it holds a copy.
              [leaving = leaving_](const fs::path& file, LogArchiver::Fate) {
                // Held through the whole call, which is what makes setLogLeaving() wait. A
                // listener must therefore not call setLogLeaving() itself.
                std::lock_guard lock(leaving->mutex);
                if (!leaving->call) return;
                try {
                  leaving->call(file.parent_path(), ConversationArchive::read(file));
                } catch (const std::exception& e) {
                  std::cerr << "ostrelle: a past conversation could not be read for the memory: "
                            << e.what() << '\n';
                }
              }) {}

bool ConversationLogs::isBuiltin(const fs::path& ghost_folder) const {
  // Compares path text only, without resolving links, and matches direct children alone:
  // <resources>/ghosts/x/../a counts as built-in, <resources>/ghosts/a/b does not.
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
  // 0 stands for a log that start() has not begun in this run; the first start makes it 1.
  return found == conversations_.end() ? 0 : found->second;
}

bool ConversationLogs::save(const Ghost& ghost, const MessageList& messages,
                            std::uint64_t conversation) const {
  const fs::path file = messagesFile(ghost.path());
  std::lock_guard lock(mutex_);
  const auto found = conversations_.find(file);
  // Checked under the same lock as the write, so no start can slip in between. An exchange that
  // began in conversation 1 and ends after a start made it 2 gets false, and the new log stays
  // untouched.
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

void ConversationLogs::start(const Ghost& ghost, bool keep) {
  const fs::path file = messagesFile(ghost.path());
  std::lock_guard lock(mutex_);
  createPrivateFolders(file.parent_path());
  keeper_.start(ghost, file, keep);
  // Counted only once the keeper has started the log: if that throws, the number stays and saves
  // of the running conversation still pass.
  ++conversations_[file];
}

void ConversationLogs::record(const Ghost& ghost, const MessageList& said) const {
  keeper_.record(ghost, said);
}

std::vector<PastConversation> ConversationLogs::history(const Ghost& ghost) const {
  return keeper_.history(ghost);
}

PastConversation ConversationLogs::readWhole(const Ghost& ghost,
                                             const PastConversation& listed) const {
  return keeper_.readWhole(ghost, listed);
}

std::vector<PastConversation> ConversationLogs::search(const Ghost& ghost,
                                                       const std::string& word) const {
  return keeper_.search(ghost, word);
}

std::vector<std::string> ConversationLogs::moveOldLogs(const GhostCatalogue& catalogue) const {
  std::vector<std::string> notices;
  std::vector<fs::path> old_roots = {resources_ / "ghosts"};
  // Skipped when both are the same folder, which would only be searched twice.
  if (!program_dir_.empty() && program_dir_ != resources_)
    old_roots.push_back(program_dir_ / "ghosts");
  for (const auto& entry : catalogue) {
    const fs::path folder(entry.first);
    if (!isBuiltin(folder)) continue;  // keeps its own log
    const fs::path target = messagesFile(folder);
    std::error_code ec;
    // A log already at the new place wins and is never overwritten, which also makes later runs
    // skip this ghost.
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
      // The first old log found settles this ghost, whether or not the move worked; the shipped
      // folder is looked at before the program's.
      break;
    }
  }
  return notices;
}

void ConversationLogs::removeLeftovers(const GhostCatalogue& catalogue) {
  for (const auto& [folder, name] : catalogue) {
    const fs::path log = messagesFile(folder);
    removeStaleTemporaries(log);
    keeper_.resume(fs::path(folder).filename().string(), log);
  }
}

}  // namespace ostrelle
