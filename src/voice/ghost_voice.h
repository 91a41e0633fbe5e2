#pragma once
// What a ghost's definition says of its voice: the voice's name and its open-mouth pictures.

#include <map>
#include <string>

namespace ostrelle::voice {

struct GhostVoice {
  // The voice's name handed to the speech back end (`voice:`); empty: the back end's own.
  std::string voice;
  // Surface id of a face -> surface id of the same face with the mouth open (`mouth:`).
  std::map<int, int> open_mouths;
};

// Reads `voice` and `mouth` of the definition in `ghost_folder` (ghost.yaml, or a built-in
// ghost's ghost_info.yaml). Neither can name a program: a voice is only a name. A missing or
// unreadable file, or entries of the wrong kind, give what could be read; the reason of a
// failure goes to `problem` when given.
GhostVoice readGhostVoice(const std::string& ghost_folder, std::string* problem = nullptr);

}  // namespace ostrelle::voice
