#pragma once
// The full record of a ghost's conversations, kept beside the archive as it is said:
// <history folder>/<ghost folder name>/<start time>.jsonl, one message a line (each line an
// object in the form of a messages.json element), the first line the persona the
// conversation began with. Lines are only ever appended, each message in one write, so what
// was recorded is never rewritten; a crash mid-write can leave at most a torn last line,
// which reading skips and the next append closes. Files are the user's alone (0600).

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_message.h"

namespace ostrelle {

class ConversationRecord {
 public:
  // `root`: the history folder; made on the first write.
  explicit ConversationRecord(std::filesystem::path root) : root_(std::move(root)) {}

  // Starts a new record of `ghost_folder`'s conversation with `messages` (the persona, or a
  // log carried on), named by `start`; it is the current record from now on. Returns the
  // file. Throws std::runtime_error naming the file and the reason.
  std::filesystem::path begin(const std::string& ghost_folder, const MessageList& messages,
                              std::time_t start) const;
  // Appends `messages` to the current record and returns true; without a record, appends
  // nothing and returns false (the caller begins one). Throws std::runtime_error naming the
  // file and the reason.
  bool append(const std::string& ghost_folder, const MessageList& messages) const;
  // The newest record of `ghost_folder`, if any.
  std::optional<std::filesystem::path> current(const std::string& ghost_folder) const;

  // The messages of a record file; a line that cannot be read (a torn last line) is
  // skipped. Throws std::runtime_error when the file cannot be read, and
  // FileTooLargeError past `limit` bytes.
  static MessageList read(const std::filesystem::path& file, std::size_t limit);
  // The messages of a record's bytes (`source` names it), torn lines skipped.
  static MessageList parse(std::string_view bytes, const std::string& source);
  // One message as a record line, line break included.
  static std::string line(const ChatMessage& message);

 private:
  std::filesystem::path root_;
};

}  // namespace ostrelle
