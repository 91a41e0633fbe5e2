#pragma once
// A stored conversation in a form to read: who said what, without the persona, the face
// symbols or the status blocks that the ghost's prompts carry.

#include <ctime>
#include <string>
#include <vector>

#include "chat/chat_message.h"
#include "ghosts/ghost.h"

namespace ostrelle {

struct TranscriptLine {
  enum class Speaker { User, Ghost, Other };
  Speaker speaker = Speaker::Other;
  std::string text;
  bool status_folded = false;  // a status block was taken out of the text
};

// The log without its element 0 (the persona); each face symbol of `face_symbols` taken out
// of the ghost's lines; each user prompt's status block folded away.
std::vector<TranscriptLine> readableTranscript(const MessageList& log,
                                               const FaceSymbols& face_symbols);

// The line that names a conversation in a list: the first line of the ghost's first reply,
// else of the first line said at all; "" for none.
std::string transcriptTitle(const std::vector<TranscriptLine>& lines);

// One past conversation as the history window lists it.
struct PastConversation {
  std::string ghost_name;  // who "Ghost" lines belong to
  std::time_t start = 0;
  std::vector<TranscriptLine> lines;
  std::string error;  // why the archived file cannot be read (then `lines` is empty)
};

}  // namespace ostrelle
