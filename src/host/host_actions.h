#pragma once
// What the windows may ask of the host and tell it to do: the whole of the host that the
// front end sees. The host implements it; tests of the windows can stand in for it.
// Main thread only, unless a function says otherwise.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversation/transcript.h"
#include "ghosts/ghost_catalogue.h"
#include "ghosts/shell.h"
#include "stores/memory_actions.h"
#include "stores/settings.h"
#include "stores/window_positions.h"

namespace ostrelle {

// The ghost menu's entries (folder path and display name, in menu order), and why the latest
// re-read of the ghost folders failed, if it did: the entries are then those read before.
// A ghost of the user's that does not load: its folder, its name (the folder's when the
// definition gives none) and the checker's first finding (Japanese).
struct BrokenGhost {
  std::string path;
  std::string name;
  std::string finding;
};
struct GhostMenuEntries {
  GhostCatalogue ghosts;
  std::optional<std::string> problem;
  std::vector<BrokenGhost> broken;  // shown, not offered: a switch to one would fail
};

// What became of a ghost archive given to the host: the new ghost's folder and display name,
// or what to tell the user (Japanese) when it was refused, in which case nothing was written.
struct GhostInstallOutcome {
  std::string path;
  std::string name;
  std::optional<std::string> refusal;
};

class HostActions {
 public:
  virtual ~HostActions() = default;

  // A short click on the character: the ghost's click prompt, unless an exchange runs or
  // the ghost has not booted.
  virtual void pokeGhost() = 0;
  // Uses `key` from now on, stores it and boots the ghost if it has not booted yet. Returns
  // what the user must be told (Japanese texts, shown in turn), none when all went well.
  virtual std::vector<std::string> registerApiKey(const std::string& key) = 0;

  // The ghost menu's entries, at once: never waits for a user's file.
  virtual GhostMenuEntries ghostMenuEntries() const = 0;
  // Switches to the ghost in `path` (an entry of the menu) and returns at once: the ghost's
  // files are read on a thread of their own, so a slow or stuck file holds up no window;
  // then, on the main thread, the reply the old ghost is giving ends, the new ghost becomes
  // current and greets, and `done` hears what to tell the user (Japanese), if anything: why
  // the switch failed, or what went wrong around a switch that was made. A failed switch
  // leaves the current ghost as it was. A switch asked for while another is still reading
  // replaces it: the earlier one ends unheard. Before the ghost has booted (no key yet) the
  // key dialog opens instead and nothing else happens.
  using SwitchDone = std::function<void(std::optional<std::string> failure)>;
  virtual void switchGhost(const std::string& path, SwitchDone done) = 0;
  // 「ゴーストを追加…」 or a file dropped on the character: checks the ghost archive and
  // installs it as a new ghost of the user's ghost folder, never over an existing one.
  virtual GhostInstallOutcome installGhost(const std::string& archive) = 0;
  // The current ghost's shell. Any thread.
  virtual std::shared_ptr<const Shell> currentShell() const = 0;

  // Whether the program starts at login (its autostart entry exists), and switching that.
  // Returns the failure to tell the user (Japanese), if any.
  virtual bool startsAtLogin() const = 0;
  virtual std::optional<std::string> setStartAtLogin(bool on) = 0;
  // True once the ghost has booted: a key was found at start or has been registered.
  virtual bool ghostBooted() const = 0;

  // The user's settings as they are now.
  virtual Settings settings() const = 0;
  // Applies `settings` at once (the chat service, the character window, the interval talk)
  // and writes them to data.yaml in one step; the settings window and the menu's check items
  // both come here. Settings that cannot be used (Settings::problem) are refused whole:
  // nothing is applied or written. Settings that cannot be written are still used for this
  // run. Returns what the user must be told (Japanese texts), none when all went well.
  virtual std::vector<std::string> applySettings(const Settings& settings) = 0;

  // The service address that the environment (OPENAI_BASE_URL) sets, which wins over the
  // base_url setting; nothing when it is not set.
  virtual std::optional<std::string> baseUrlOverride() const = 0;

  // Where the user left the windows, per screen, and storing a new state of it. Returns the
  // failure to tell the user, if any.
  virtual WindowPositions windowPositions() const = 0;
  virtual std::optional<std::string> saveWindowPositions(const WindowPositions& positions) = 0;

  // The current ghost's past conversations, newest first, ready to read. A file that cannot
  // be read is listed with its error. Never throws: a history that cannot be read at all is
  // one entry with the error.
  // Each entry holds only its first lines (`whole` false) until readPastConversation.
  virtual std::vector<PastConversation> conversationHistory() const = 0;
  // A listed conversation read whole, or with the reason it cannot be (a file over the size
  // bound is not read). Never throws.
  virtual PastConversation readPastConversation(const PastConversation& listed) const = 0;
  // The current ghost's past conversations that contain `word`, newest first, each with its
  // first matching line in `match`. Any thread: it reads every conversation.
  virtual std::vector<PastConversation> searchHistory(const std::string& word) const = 0;

  // The current ghost's long-term memory, for the window 「思い出」.
  virtual MemoryActions& memoryActions() = 0;

  // Ends the program.
  virtual void quit() = 0;
};

}  // namespace ostrelle
