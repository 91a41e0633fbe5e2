#pragma once
// The ghosts' conversation logs (messages.json) and their history: where each ghost's log
// lives, reading and saving it, starting it afresh at a boot or a switch (the old one kept in
// the history), the full record of what was said and the past conversations for the history
// window (through ConversationKeeper), and the leftovers of earlier versions and of
// interrupted writes.
//
// A built-in ghost (a folder of the shipped ghosts/) keeps its log in the application data
// folder under ghosts/<name>/, since the shipped folder is never written; any other ghost
// keeps it in its own folder. Any thread may read and save; starting a log is for the main
// thread.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_message.h"
#include "conversation/transcript.h"
#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"
#include "host/conversation_keeper.h"

namespace ostrelle {

class ConversationLogs {
 public:
  // `resources`: the shipped files; `savedir`: the user's data folder (history/ inside);
  // `program_dir`: where an earlier version kept built-in ghosts' logs (empty: nowhere).
  // `tell`: what the user must hear (Japanese), from any thread.
  ConversationLogs(std::filesystem::path resources, std::filesystem::path savedir,
                   std::filesystem::path program_dir, std::function<void(std::string)> tell);

  // True for a folder of the shipped ghosts.
  bool isBuiltin(const std::filesystem::path& ghost_folder) const;
  std::filesystem::path messagesFile(const std::filesystem::path& ghost_folder) const;

  MessageList load(const Ghost& ghost) const;
  // Which conversation the log holds now; start() begins a new one.
  std::uint64_t conversationOf(const Ghost& ghost) const;
  // Writes the log whole unless start() began another conversation since `conversation`
  // (then false). Throws when it cannot be written.
  bool save(const Ghost& ghost, const MessageList& messages, std::uint64_t conversation) const;
  // Writes the log whole, as the conversation it holds now.
  void save(const Ghost& ghost, const MessageList& messages) const;
  // Appends what was said to the ghost's full record. Never throws.
  void record(const Ghost& ghost, const MessageList& said) const;

  // Starts the ghost's log for its boot: afresh with its base message, the old log set aside
  // and moved into the history on a worker; or, with `keep`, on from the stored log with a
  // refreshed base message. A history that cannot take the old log stops nothing: the log
  // stays set aside beside the new one, and the user is told where. Throws when the new log
  // cannot be written.
  void start(const Ghost& ghost, bool keep);

  // The ghost's past conversations, newest first, each with its first lines; one read whole;
  // those that contain a word. Never throw.
  std::vector<PastConversation> history(const Ghost& ghost) const;
  PastConversation readWhole(const Ghost& ghost, const PastConversation& listed) const;
  std::vector<PastConversation> search(const Ghost& ghost, const std::string& word) const;

  // Earlier versions kept built-in ghosts' logs beside the program: such a log moves to the
  // data folder once, unless one is there already. Returns what to tell the user.
  std::vector<std::string> moveOldLogs(const GhostCatalogue& catalogue) const;
  // Removes what writes cut short by a crash left beside the catalogue's logs, and finishes
  // the archiving of logs a crash left set aside.
  void removeLeftovers(const GhostCatalogue& catalogue);

  // Hears each old log as it leaves for the history (on the history's worker, the log read
  // within a bound; a log that cannot be read is not heard of), with the folder it was in.
  // Setting another (or none) waits for a call under way, so a listener that goes away
  // clears it first.
  using LogLeaving =
      std::function<void(const std::filesystem::path& log_folder, const MessageList& log)>;
  void setLogLeaving(LogLeaving leaving) {
    std::lock_guard lock(leaving_->mutex);
    leaving_->call = std::move(leaving);
  }

  // The keeper of the full record and the history (tests wait for its workers).
  ConversationKeeper& keeper() { return keeper_; }

 private:
  std::filesystem::path resources_;
  std::filesystem::path savedir_;
  std::filesystem::path program_dir_;
  struct Leaving {
    std::mutex mutex;
    LogLeaving call;
  };
  std::shared_ptr<Leaving> leaving_ = std::make_shared<Leaving>();
  mutable ConversationKeeper keeper_;  // its record and history reads keep no state of ours
  // Guards the files against a start and a save at once, and the conversations' numbers.
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::uint64_t> conversations_;
};

}  // namespace ostrelle
