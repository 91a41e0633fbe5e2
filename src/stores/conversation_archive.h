#pragma once
// Past conversations of each ghost: <application data folder>/history/<ghost folder name>/
// <time>.json, a log kept as it was (the byte form of messages.json), and <time>.jsonl, the
// full record of a conversation (conversation_record.h). Names sort by time (UTC) and never
// collide. Listing reads only the first bytes of each file; a conversation is read whole
// only when it is opened, and never past a size bound.

#include <cstdint>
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

  // How much of each file the list reads, and the most a conversation opened is read to.
  static constexpr std::size_t kHeadBytes = 64 * 1024;
  static constexpr std::size_t kReadBound = 64 * 1024 * 1024;

  struct Entry {
    std::filesystem::path file;
    std::time_t start = 0;
    std::uintmax_t bytes = 0;
    MessageList head;    // the messages within the first kHeadBytes; empty when `error` is set
    bool whole = false;  // `head` is the whole conversation
    std::string error;   // why the file cannot be read as a conversation
  };
  // The conversations of `ghost_folder`, newest first, each with its first messages. A file
  // that cannot be read is listed with its error (and its start time from its name). Never
  // throws for a single file; throws std::runtime_error when the folder cannot be read.
  std::vector<Entry> list(const std::string& ghost_folder) const;

  // A listed conversation read whole (a log or a record, by its name). Throws
  // std::runtime_error when it cannot be read, FileTooLargeError past `limit`.
  static MessageList read(const std::filesystem::path& file, std::size_t limit = kReadBound);
  // The first `size` bytes of a regular file (anything else is refused without blocking).
  // Throws std::runtime_error naming the file and the reason.
  static std::string headOf(const std::filesystem::path& file, std::size_t size);
  // The messages at the start of `bytes`, the first part of a log whose end may be cut off.
  static MessageList leadingMessages(std::string_view bytes);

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
