#pragma once
// The program's menu, built in one place for the character's context menu and the tray
// icon so that their items never drift apart: quit, send text, register the key, the ghost
// submenu, settings and click-through; the tray's menu starts with show/hide.

#include <string>

class QMenu;

namespace ostrelle {

class HostActions;

// What the menu's items ask of the front end, beyond the host: its own windows.
class MenuTarget {
 public:
  virtual ~MenuTarget() = default;
  virtual HostActions& menuHost() = 0;
  // Whether the ghost talks now, and 「止める」: ends the running reply.
  virtual bool isTalking() const = 0;
  virtual void stopTalking() = 0;
  // Opens the talk entry; before the ghost has booted, the key dialog instead.
  virtual void openTalkEntry() = 0;
  virtual void openApiKeyDialog() = 0;
  // Tells the user something that went wrong (a message box).
  virtual void tellUser(const std::string& message) = 0;
  virtual void openSettings() = 0;
  // Opens the history window of the current ghost's past conversations.
  virtual void showHistory() = 0;
  // Opens the window 「思い出」 of the current ghost's memory.
  virtual void showMemory() = 0;
  // Hides the character and its balloon when shown; shows them otherwise.
  virtual void toggleShown() = 0;
  // Whether the ghost's voice sounds, and silencing it.
  virtual bool voiceSounding() const { return false; }
  virtual void stopVoice() {}
};

enum class MenuPlace { kCharacter, kTray };

// The check item of interval talk, as the settings window names it: checked, the ghost
// speaks up by itself while the balloon is dismissed.
inline constexpr const char* kIntervalTalkTitle = "ひとりごと";

// The folder of the current ghost as the ghost menu lists it; empty before a ghost is loaded.
std::string currentGhostFolder(const HostActions& host);

// Fills the empty `menu` as things are now: the ghost submenu from the catalogue (its items
// carry their folder path as data, and a disabled line says why the list could not be read
// again), the click-through and start-at-login items checked as things are.
void fillAppMenu(QMenu& menu, MenuTarget& target, MenuPlace place);

}  // namespace ostrelle
