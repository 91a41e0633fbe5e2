#pragma once
// The ghosts' conversation logs (messages.json) and their history: where each ghost's log
// lives, reading and saving it, starting it afresh at a boot or a switch (the old one kept in
// the history first), the past conversations for the history window, and the leftovers of
// earlier versions and of interrupted writes.
//
// A built-in ghost (a folder of the shipped ghosts/) keeps its log in the application data
// folder under ghosts/<name>/, since the shipped folder is never written; any other ghost
// keeps it in its own folder. Any thread may read and save; starting a log is for the main
// thread.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_message.h"
#include "conversation/transcript.h"
#include "ghosts/ghost.h"
#include "ghosts/ghost_catalogue.h"

namespace ostrelle {

class ConversationLogs {
 public:
  // `resources`: the shipped files; `savedir`: the user's data folder (history/ inside);
  // `program_dir`: where an earlier version kept built-in ghosts' logs (empty: nowhere).
  ConversationLogs(std::filesystem::path resources, std::filesystem::path savedir,
                   std::filesystem::path program_dir = {});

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

  // Starts the ghost's log for its boot: afresh with its base message, the old conversation
  // kept in the history first; or, with `keep`, on from the stored log with a refreshed base
  // message. A history that cannot take the old conversation stops nothing: the old log is
  // set aside beside itself and the returned text (Japanese) says where. Throws when the new
  // log cannot be written.
  std::vector<std::string> start(const Ghost& ghost, bool keep);

  // The ghost's past conversations, newest first, ready to read. Never throws: a history
  // that cannot be read at all is one entry with the error.
  std::vector<PastConversation> history(const Ghost& ghost) const;

  // Earlier versions kept built-in ghosts' logs beside the program: such a log moves to the
  // data folder once, unless one is there already. Returns what to tell the user.
  std::vector<std::string> moveOldLogs(const GhostCatalogue& catalogue) const;
  // Removes what writes cut short by a crash left beside the catalogue's logs.
  void removeLeftovers(const GhostCatalogue& catalogue) const;

 private:
  // Keeps the ghost's log in the history unless it holds no more than the base message.
  // Throws when the history cannot take it.
  void archive(const Ghost& ghost) const;
  // Moves a log the history could not take out of the way of the new one; where it went.
  std::filesystem::path setAside(const std::filesystem::path& file) const;
  static std::time_t conversationStart(const MessageList& log, const std::filesystem::path& file);
  std::filesystem::path historyFolder() const { return savedir_ / "history"; }

  std::filesystem::path resources_;
  std::filesystem::path savedir_;
  std::filesystem::path program_dir_;
  // Guards the files against a start and a save at once, and the conversations' numbers.
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::uint64_t> conversations_;
};

}  // namespace ostrelle
