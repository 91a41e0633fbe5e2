#pragma once
// Cuts a reply's text, as it streams in, into sentences to speak, without face symbols.

#include <string>
#include <string_view>
#include <vector>

#include "ghosts/ghost.h"

namespace ostrelle::voice {

class SpokenSentences {
 public:
  explicit SpokenSentences(FaceSymbols face_symbols = {});

  // Adds the text of one chunk; returns the sentences it completed, in order. A sentence ends
  // at a run of 。！？!?… or a line break, with the closing brackets and quotes after it. The
  // face symbols of the table are left out wherever they stand, also one cut across chunks.
  // Sentences with nothing to say (only punctuation or spaces) are left out.
  std::vector<std::string> add(std::string_view text);
  // The reply has ended: the rest, if it holds anything to say.
  std::vector<std::string> finish();

 private:
  // Moves the complete sentences out of pending_; with `all`, the rest too.
  std::vector<std::string> take(bool all);

  FaceSymbols face_symbols_;
  std::string pending_;  // received, not yet cut, face symbols already removed
  std::string raw_;      // received text whose face symbols may not be complete yet
};

// Whether `text` holds a character to speak: a letter, a digit, kana or kanji.
bool hasSpeakableText(std::string_view text);

}  // namespace ostrelle::voice
