#pragma once
// The conversation log file of a ghost (messages.json): one line, a JSON array of
// objects of text members, ", " and ": " as separators, non-ASCII written as is.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "chat/chat_message.h"

namespace ostrelle {

// A log that is not JSON, or not an array of objects of text values.
class MessagesFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exact file form of `messages` (fields in their stored order; no final line break).
// Ill-formed UTF-8 in a text is written as U+FFFD.
std::string serializeMessages(const MessageList& messages);

// Parses the file form. `source` names the file in error messages. Throws
// MessagesFormatError.
MessageList parseMessages(std::string_view json, const std::string& source);

// A missing file reads as an empty list. Throws std::runtime_error when the file cannot
// be read and MessagesFormatError when its content is not a log.
MessageList readMessagesFile(const std::filesystem::path& file);

// Replaces the file in one step (see atomic_file.h).
void writeMessagesFile(const std::filesystem::path& file, const MessageList& messages);

}  // namespace ostrelle
