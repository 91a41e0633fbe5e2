/*
 * Connects a masked text entry to the host: an entered key goes to registration and the resulting
 * notices to the user, while a cancel may end the program.
 */
#include "frontend/api_key_controller.h"

#include <iostream>

#include "frontend/text_entry_window_controller.h"
#include "host/host_actions.h"

namespace ostrelle {

ApiKeyController::ApiKeyController(HostActions& baseWare, TellUser tellUser,
                                   std::function<bool()> reachableElsewhere)
    : baseWare_(baseWare),
      tellUser_(std::move(tellUser)),
      reachableElsewhere_(std::move(reachableElsewhere)) {
  textEntryWindowController_ = std::make_unique<TextEntryWindowController>(
      [this](const std::string& key) {
        // The entry gets true whatever the host reports; failures show only as notices.
        registerApiKey_(key);
        return true;
      },
      "OpenAIのAPIキーを入力してください",
      /*masked=*/true);
  textEntryWindowController_->setCancelAction([this] { cancelled_(); });
}

// Defaulted here because the unique_ptr needs the complete TextEntryWindowController to delete it.
ApiKeyController::~ApiKeyController() = default;

void ApiKeyController::show() {
  textEntryWindowController_->show();
}

void ApiKeyController::registerApiKey_(const std::string& api_key) {
  for (const std::string& notice : baseWare_.registerApiKey(api_key)) tellUser_(notice);
}

void ApiKeyController::cancelled_() {
  if (baseWare_.ghostBooted()) return;
  // The default argument leaves this function empty, and calling an empty std::function throws, so
  // it is tested first.
  if (reachableElsewhere_ && reachableElsewhere_()) return;
  std::cerr << "ostrelle: no API key was entered; start ostrelle again to enter one\n";
  baseWare_.quit();
}

}  // namespace ostrelle
