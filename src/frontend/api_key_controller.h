#pragma once
// The API key dialog: a text entry with a masked field whose action registers the key.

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
  // goes to `tellUser`.
  ApiKeyController(HostActions& baseWare, TellUser tellUser);
  ~ApiKeyController() override;

  void show() override;
  // Has the host register the key (use it, store it, boot the ghost if it has not booted)
  // and tells the user what the host reports (a store that refused the key, a failed boot).
  void registerApiKey_(const std::string& api_key);

  TextEntryWindowController& textEntryWindowController() { return *textEntryWindowController_; }

 private:
  HostActions& baseWare_;
  TellUser tellUser_;
  std::unique_ptr<TextEntryWindowController> textEntryWindowController_;
};

}  // namespace ostrelle
