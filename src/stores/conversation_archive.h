#pragma once
// Past conversations of each ghost, kept when a log is started afresh:
// <application data folder>/history/<ghost folder name>/<start time>.json, each file in the
// byte form of messages.json. Names sort by start time (UTC) and never collide.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_message.h"

namespace ostrelle {

class ConversationArchive {
 public:
  // `root`: the history folder; made on the first write.
  explicit ConversationArchive(std::filesystem::path root) : root_(std::move(root)) {}

  // Keeps `messages` as a conversation of `ghost_folder` that started at `start`, written in
  // one step; returns the file. Throws std::runtime_error naming the file and the reason.
  std::filesystem::path add(const std::string& ghost_folder, const MessageList& messages,
                            std::time_t start) const;
  // The same for a log that cannot be read as one: its bytes are kept as they are.
  std::filesystem::path addBytes(const std::string& ghost_folder, std::string_view bytes,
                                 std::time_t start) const;

  struct Entry {
    std::filesystem::path file;
    std::time_t start = 0;
    MessageList messages;  // empty when `error` is set
    std::string error;     // why the file cannot be read as a conversation
  };
  // The conversations of `ghost_folder`, newest first. A file that cannot be read is listed
  // with its error (and its start time from its name). Never throws for a single file;
  // throws std::runtime_error when the folder itself cannot be read.
  std::vector<Entry> list(const std::string& ghost_folder) const;

  // The file name (without ".json") for a conversation that started at `start`, e.g.
  // "2026-12-16T07-05-00Z".
  static std::string nameFor(std::time_t start);
  // The start time a name stands for (a "-N" suffix after the time is allowed).
  static std::optional<std::time_t> startOf(std::string_view name);

 private:
  std::filesystem::path freshFile(const std::string& ghost_folder, std::time_t start) const;

  std::filesystem::path root_;
};

}  // namespace ostrelle
