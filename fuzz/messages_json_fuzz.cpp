// The conversation log parser on any text: a log or MessagesFormatError, and a log it accepts
// reads back the same from its own file form.

#include "fuzz_target.h"
#include "stores/messages_store.h"

using ostrelle::MessageList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MessageList messages;
  try {
    messages = ostrelle::parseMessages(ostrelle::fuzz::bytes(data, size), "messages.json");
  } catch (const ostrelle::MessagesFormatError&) {
    return 0;
  }
  const std::string written = ostrelle::serializeMessages(messages);
  FUZZ_CHECK(ostrelle::parseMessages(written, "messages.json") == messages);
  return 0;
}
