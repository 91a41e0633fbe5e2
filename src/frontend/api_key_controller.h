#pragma once
// The API key dialog: a text entry with a masked field whose action registers the key.

#include <memory>
#include <string>

#include "front_end.h"

namespace ostrelle {

class BaseWare;
class TextEntryWindowController;

class ApiKeyController : public ApiKeyControl {
 public:
  // initWithBaseWare: — builds the dialog hidden.
  explicit ApiKeyController(BaseWare& baseWare);
  ~ApiKeyController() override;

  void show() override;
  // Hands the key to the chat client, stores it (credential store) and boots the ghost if
  // it has not booted yet. A store that refuses the key is reported to the user; the key
  // is still used for this run.
  void registerApiKey_(const std::string& api_key);

  TextEntryWindowController& textEntryWindowController() { return *textEntryWindowController_; }

 private:
  BaseWare& baseWare_;
  std::unique_ptr<TextEntryWindowController> textEntryWindowController_;
};

}  // namespace ostrelle
