#include "frontend/api_key_controller.h"

#include "frontend/text_entry_window_controller.h"
#include "host/host_actions.h"

namespace ostrelle {

ApiKeyController::ApiKeyController(HostActions& baseWare, TellUser tellUser)
    : baseWare_(baseWare), tellUser_(std::move(tellUser)) {
  textEntryWindowController_ = std::make_unique<TextEntryWindowController>(
      [this](const std::string& key) {
        registerApiKey_(key);
        return true;
      },
      "OpenAIのAPIキーを入力してください",
      /*masked=*/true);
}

ApiKeyController::~ApiKeyController() = default;

void ApiKeyController::show() {
  textEntryWindowController_->show();
}

void ApiKeyController::registerApiKey_(const std::string& api_key) {
  for (const std::string& notice : baseWare_.registerApiKey(api_key)) tellUser_(notice);
}

}  // namespace ostrelle
