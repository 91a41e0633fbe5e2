#pragma once
// The settings window (「設定」): the chat service's base address and model, the API key,
// typing speed, interval talk, keeping the conversation, the character's scale and opacity,
// and click-through. A change applies at once through the host, which writes data.yaml in
// one step; what the host refuses is shown in the window and nothing is written.

#include <QWidget>
#include <functional>
#include <memory>

#include "frontend/tell_user.h"
#include "stores/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ostrelle {

class HostActions;
class VoiceSettingsRows;

class SettingsWindow : public QWidget {
 public:
  // A hidden window; what the key registration must tell the user goes to `tellUser`.
  SettingsWindow(HostActions& host, TellUser tellUser);
  // A field losing the focus as the window goes must apply nothing: the host may be gone.
  ~SettingsWindow() override;

  // Fills the fields from the host's settings and shows the window in front.
  void open();
  // Reads every field and has the host apply them. False (with the reason shown in the
  // window) when the host refused them.
  bool applyFields();
  // Registers the key field's text if the user edited it (an empty key included).
  void applyKey();

  QLineEdit* baseUrlField() { return baseUrl_; }
  QLineEdit* modelField() { return model_; }
  QLineEdit* keyField() { return key_; }
  QSpinBox* typingField() { return typing_; }
  QCheckBox* intervalTalkBox() { return intervalTalk_; }
  QCheckBox* keepConversationBox() { return keep_; }
  QCheckBox* memoryBox() { return memory_; }
  QCheckBox* restAtOnceBox() { return restAtOnce_; }
  QSpinBox* scaleField() { return scale_; }
  QSpinBox* opacityField() { return opacity_; }
  QCheckBox* clickThroughBox() { return clickThrough_; }
  QCheckBox* startAtLoginBox() { return startAtLogin_; }
  QCheckBox* nativeWaylandBox() { return nativeWayland_; }
  VoiceSettingsRows* voiceRows() { return voice_; }
  // Where the voice's latest problem comes from (shown when the window opens).
  void setVoiceStatus(std::function<QString()> status) { voiceStatus_ = std::move(status); }
  // The message line: what was refused, or empty.
  QLabel* messageLabel() { return message_; }
  // The note that OPENAI_BASE_URL wins, shown only when it is set.
  QLabel* environmentNote() { return environmentNote_; }

 private:
  void build();
  void fill(const Settings& settings);
  Settings fromFields() const;

  HostActions& host_;
  TellUser tellUser_;
  bool filling_ = false;  // fields are being set from the settings, not by the user
  QLineEdit* baseUrl_ = nullptr;
  QLabel* environmentNote_ = nullptr;
  QLineEdit* model_ = nullptr;
  QLineEdit* key_ = nullptr;
  QSpinBox* typing_ = nullptr;
  QCheckBox* intervalTalk_ = nullptr;
  QCheckBox* keep_ = nullptr;
  QCheckBox* memory_ = nullptr;
  QCheckBox* restAtOnce_ = nullptr;
  QSpinBox* scale_ = nullptr;
  QSpinBox* opacity_ = nullptr;
  QCheckBox* clickThrough_ = nullptr;
  QCheckBox* nativeWayland_ = nullptr;
  QCheckBox* startAtLogin_ = nullptr;  // not a setting of data.yaml: the autostart entry
  QLabel* message_ = nullptr;
  VoiceSettingsRows* voice_ = nullptr;
  std::function<QString()> voiceStatus_;
};

}  // namespace ostrelle
