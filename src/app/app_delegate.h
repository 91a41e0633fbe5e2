#pragma once
// The application delegate: once launching has finished it installs the main menu and
// boots the ghost.

namespace ostrelle {

class BaseWare;

class AppDelegate {
 public:
  AppDelegate& initWithBaseware_(BaseWare& host);
  // Runs once, when the event loop has started. A failure of the ghost boot is shown to
  // the user; the event loop goes on.
  void applicationDidFinishLaunching_();

  BaseWare* baseWare = nullptr;
};

}  // namespace ostrelle
