#include "frontend/api_key_controller.h"

#include "base_ware.h"
#include "chat/chat.h"
#include "credential_store.h"
#include "frontend/text_entry_window_controller.h"

namespace ostrelle {

ApiKeyController::ApiKeyController(BaseWare& baseWare) : baseWare_(baseWare) {
  textEntryWindowController_ = std::make_unique<TextEntryWindowController>(
      [this](const std::string& key) { registerApiKey_(key); }, "OpenAIのAPIキーを入力してください",
      /*masked=*/true);
}

ApiKeyController::~ApiKeyController() = default;

void ApiKeyController::show() {
  textEntryWindowController_->show();
}

void ApiKeyController::registerApiKey_(const std::string& api_key) {
  chat::setApiKey(api_key);
  baseWare_.setGeneralDataEntry("API_Key", api_key);
  try {
    baseWare_.saveGeneralData();
  } catch (const CredentialStoreError& e) {
    baseWare_.frontEnd().showError(
        std::string(
            "APIキーを保存できませんでした。このキーは今回の起動中だけ使います。\n\n理由: ") +
        e.what());
  } catch (const std::exception& e) {
    // The key is in the credential store; only data.yaml could not be written.
    baseWare_.frontEnd().showError(std::string("設定を保存できませんでした。\n\n理由: ") +
                                   e.what());
  }
  if (!baseWare_.ghost_booted()) {
    try {
      baseWare_.ghostBoot();
    } catch (const std::exception& e) {
      baseWare_.frontEnd().showError(e.what());
    }
  }
}

}  // namespace ostrelle
