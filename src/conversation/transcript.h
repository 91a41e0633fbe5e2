#pragma once
// A stored conversation in a form to read: who said what, without the persona, the face
// symbols or the status blocks that the ghost's prompts carry.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_message.h"
#include "ghosts/ghost.h"

namespace ostrelle {

struct TranscriptLine {
  // Event: not words of the user but what the ghost's prompt stood for (its start, a poke,
  // the interval talk), with the kind in `event`.
  enum class Speaker { User, Ghost, Event, Other };
  enum class EventKind { None, Boot, Poke, Interval, Other };
  Speaker speaker = Speaker::Other;
  EventKind event = EventKind::None;
  std::string text;
  bool status_folded = false;  // a status block was taken out of the text
};

// The log without its element 0 (the persona); each face symbol of the ghost taken out of its
// lines; a user message that carries a status block is an event (the ghost's own prompts
// carry one, a line the user typed does not), named by the ghost's event prompts.
std::vector<TranscriptLine> readableTranscript(const MessageList& log, const Ghost& ghost);

// The line that names a conversation in a list: the first line the user typed, else of the
// ghost's first reply to anything but its start, else of its greeting, else of anything
// but an event; "" for none.
std::string transcriptTitle(const std::vector<TranscriptLine>& lines);

// The first line of `lines` that contains `word` (ASCII letters of either case match), if
// any: the one text line of a message, not the whole message.
std::optional<std::string> matchingLine(const std::vector<TranscriptLine>& lines,
                                        const std::string& word);

// One past conversation as the history window lists it.
struct PastConversation {
  std::string ghost_name;  // who "Ghost" lines belong to
  std::time_t start = 0;
  std::vector<TranscriptLine> lines;  // the first ones only, unless `whole`
  bool whole = true;
  std::string file;   // where it is kept, to read it whole
  std::string match;  // the matching line, in search results
  std::string error;  // why the archived file cannot be read (then `lines` is empty)
};

}  // namespace ostrelle
