#pragma once
// Keeping what was said: each ghost's conversation recorded in full as it is said, the end
// of a conversation (its log set aside off the main thread), and the history read back for
// the history window, a little at a time.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_message.h"
#include "conversation/transcript.h"
#include "ghosts/ghost.h"
#include "stores/log_archiver.h"

namespace ostrelle {

class ConversationKeeper {
 public:
  // A log larger than this is never read: it is kept in the history as it is, and the
  // conversation starts afresh.
  static constexpr std::uintmax_t kLogBound = 16 * 1024 * 1024;

  // `history`: the history folder. `tell`: what the user must hear (Japanese), from any
  // thread. `leaving`: hears each log set aside before it is moved or dropped, on the worker
  // (its messages leave the conversation for good); may be empty.
  ConversationKeeper(
      std::filesystem::path history, std::function<void(std::string)> tell,
      std::function<void(const std::filesystem::path&, LogArchiver::Fate)> leaving = {});

  // Main thread. Starts `ghost`'s conversation in `log` at its boot or a switch. Afresh: the
  // old log is set aside (renamed, never read) and moved to the history on a worker unless
  // the record already holds it; a new record begins with the persona. With `carry_on`, a
  // readable log within kLogBound goes on with its persona refreshed. Throws when the new
  // log cannot be written.
  void start(const Ghost& ghost, const std::filesystem::path& log, bool carry_on);
  // Any thread. Appends what was said to `ghost`'s record (beginning one if there is none).
  // Never throws: a failure is told once per run.
  void record(const Ghost& ghost, const MessageList& said);
  // Main thread, at start. Finishes logs that a crash left set aside beside `log`.
  void resume(const std::string& ghost_folder, const std::filesystem::path& log);

  // `ghost`'s past conversations, newest first, each with its first lines only. Never
  // throws: a history that cannot be read at all is one entry with the error.
  std::vector<PastConversation> history(const Ghost& ghost) const;
  // A listed conversation read whole (or with the reason it cannot be). Never throws.
  PastConversation readWhole(const Ghost& ghost, PastConversation listed) const;
  // `ghost`'s past conversations that contain `word`, newest first, each with its first
  // matching line in `match`. Any thread; reads every conversation within the size bound.
  std::vector<PastConversation> search(const Ghost& ghost, const std::string& word) const;

  static std::string folderOf(const Ghost& ghost);

  // Waits until the logs set aside so far are in their place (tests and benchmarks).
  void waitForArchiving();

 private:
  void archiveInBackground(std::vector<std::filesystem::path> pending, std::string folder);

  std::filesystem::path history_;
  std::function<void(std::string)> tell_;
  std::function<void(const std::filesystem::path&, LogArchiver::Fate)> leaving_;
  std::mutex record_mutex_;           // one append at a time
  bool record_failure_told_ = false;  // guarded by record_mutex_
  struct Workers;
  std::shared_ptr<Workers> workers_;
};

}  // namespace ostrelle
