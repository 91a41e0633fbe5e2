#pragma once
// The ghost checker: reads a ghost folder as the program will and lists every problem it
// finds, each with its file, a line where there is one, and what to do, in Japanese and
// English. Used by `ostrelle-ghost check`, before an archive is installed, and for the ghost
// menu's entry of a ghost that does not load.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrelle {

struct GhostFinding {
  enum class Severity {
    Error,    // the ghost does not load, or is not listed in the ghost menu
    Warning,  // the ghost loads, but something will not work as its maker meant (a picture
              // that cannot be decoded, too: the program shows nothing for it)
    Note,     // harmless: a file the program never reads
  };
  Severity severity = Severity::Error;
  std::string code;  // stable short name of the kind of finding, e.g. "persona-too-long"
  std::string file;  // relative to the ghost folder ("ghost.yaml", "shell/surface0001.png")
  int line = 0;      // 1 for the first line; 0 when the finding has no line
  std::string ja;    // what is wrong and what to do, in Japanese
  std::string en;    // the same in English
};

// The tokens of the whole conversation; the persona is sent with every request and counts
// against it.
inline constexpr int kConversationTokenLimit = 3200;
// A persona above this many tokens leaves too little room for the conversation: a warning.
inline constexpr int kPersonaTokenWarning = 2400;
// Two pictures whose width or height differ by more than this factor are "very different".
inline constexpr double kSurfaceSizeFactor = 1.25;

struct GhostCheck {
  std::vector<GhostFinding> findings;  // errors first, then warnings, then notes
  std::string name;                    // the display name, when the definition gives one
  bool builtin = false;                // checked as a built-in ghost (ghost_info.yaml)
  // True when the program loads the ghost and lists it in the ghost menu: no error.
  bool loads() const;
};

// Checks the ghost folder `folder`. A folder with ghost.yaml is checked as an external ghost;
// one with only ghost_info.yaml as a built-in ghost of that folder name. The persona's token
// count uses the cl100k_base encoding (a failure to build it is a warning, not an error of
// the ghost). Never throws for the folder's contents.
// Without `count_tokens` the persona is not counted (no encoding is built).
GhostCheck checkGhostFolder(const std::filesystem::path& folder, bool count_tokens = true);

// One finding as a line or two of text, in Japanese when `japanese`, else in English:
// "<file>:<line>: <severity>: <text>".
std::string describeFinding(const GhostFinding& finding, bool japanese);

// True when the user's locale (LC_ALL, LC_MESSAGES, LANG, first set) is Japanese.
bool userPrefersJapanese();

}  // namespace ostrelle
