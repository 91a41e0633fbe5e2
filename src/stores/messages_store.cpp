/*
 * Converts between a list of messages and the JSON text of the conversation log, and reads and
 * writes that text as a file. The file functions are thin layers over serializeMessages and
 * parseMessages, which the memory store also uses for its pending messages. Field order survives a
 * round trip, because the parser uses ordered_json and the writer follows the stored order.
 */
#include "stores/messages_store.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"

namespace ostrelle {
namespace {

// One JSON string literal with the standard escapes, non-ASCII as is.
void appendString(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string serializeMessages(const MessageList& messages) {
  // Built by hand because the library's compact dump puts no space after commas and colons. One
  // message gives [{"role": "user", "content": "hi"}] and an empty list gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) out += ", ";
    out += '{';
    const auto& fields = messages[i].fields;
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (j) out += ", ";
      appendString(out, fields[j].first);
      out += ": ";
      appendString(out, fields[j].second);
    }
    out += '}';
  }
  out += ']';
  return out;
}

MessageList parseMessages(std::string_view json, const std::string& source) {
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw MessagesFormatError(source + " is not JSON: " + e.what());
  }
  if (!document.is_array())
    throw MessagesFormatError(source + " does not hold a JSON array of messages");
  MessageList messages;
  messages.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i) {
    const auto& element = document[i];
    ChatMessage message;
    bool valid = element.is_object();
    if (valid)
      for (const auto& [key, value] : element.items()) {
        // One value that is not a string rejects the whole log, so no message is silently dropped
        // or shortened. An empty object passes as a message without fields.
        if (!value.is_string()) {
          valid = false;
          break;
        }
        message.fields.emplace_back(key, value.get<std::string>());
      }
    if (!valid)
      throw MessagesFormatError(source + ": message " + std::to_string(i) +
                                " is not an object of text values");
    messages.push_back(std::move(message));
  }
  return messages;
}

MessageList readMessagesFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // exists also returns false when it could not find out. Throwing then keeps an unreachable log
    // from passing for an empty conversation.
    if (ec) throw std::runtime_error("cannot read " + file.string() + ": " + ec.message());
    return {};
  }
  return parseMessages(readTextFile(file), file.string());
}

void writeMessagesFile(const std::filesystem::path& file, const MessageList& messages) {
  writeFileAtomically(file, serializeMessages(messages));
}

}  // namespace ostrelle
