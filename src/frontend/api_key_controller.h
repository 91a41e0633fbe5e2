#pragma once
// The API key dialog: a text entry with a masked field whose action registers the key.

#include <functional>
#include <memory>
#include <string>

#include "frontend/tell_user.h"
#include "host/front_end.h"

namespace ostrelle {

class HostActions;
class TextEntryWindowController;

class ApiKeyController : public ApiKeyControl {
 public:
  // initWithBaseWare: — builds the dialog hidden. What the user must hear of a registration
  // goes to `tellUser`. `reachableElsewhere` says whether the program can still be reached
  // without the dialog (a tray icon, which then tells the user so).
  ApiKeyController(HostActions& baseWare, TellUser tellUser,
                   std::function<bool()> reachableElsewhere = {});
  ~ApiKeyController() override;

  void show() override;
  // Has the host register the key (use it, store it, boot the ghost if it has not booted)
  // and tells the user what the host reports (a store that refused the key, a failed boot).
  void registerApiKey_(const std::string& api_key);

  // Cancel before the ghost ever booted: with no other way to reach the program, it ends
  // (with how to start again on standard error); else the program waits where it can be
  // reached. A cancel after the boot only closes the dialog.
  void cancelled_();

  TextEntryWindowController& textEntryWindowController() { return *textEntryWindowController_; }

 private:
  HostActions& baseWare_;
  TellUser tellUser_;
  std::function<bool()> reachableElsewhere_;
  std::unique_ptr<TextEntryWindowController> textEntryWindowController_;
};

}  // namespace ostrelle
