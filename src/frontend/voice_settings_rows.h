#pragma once
// The settings window's rows of the voice: 「声を出す」, where the sound comes from (the chat
// service's speech endpoint with its model and voice, or a program of the user's), and a
// status line that tells why the voice could not be heard.

#include <QWidget>
#include <functional>

#include "stores/voice_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace ostrelle {

class VoiceSettingsRows : public QWidget {
 public:
  // `changed` runs when the user changed a row (a field when it loses the focus).
  VoiceSettingsRows(QWidget* parent, std::function<void()> changed);

  void fill(const VoiceSettings& settings);
  // `settings` with the rows' values.
  void read(VoiceSettings& settings) const;
  // The status line (empty hides it).
  void setStatus(const QString& text);

  QCheckBox* onBox() { return on_; }
  QComboBox* engineBox() { return engine_; }
  QLineEdit* commandField() { return command_; }
  QLabel* statusLabel() { return status_; }

 private:
  void showEngine();

  std::function<void()> changed_;
  bool filling_ = false;
  QCheckBox* on_ = nullptr;
  QComboBox* engine_ = nullptr;
  QLineEdit* model_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* command_ = nullptr;
  QWidget* service_rows_ = nullptr;
  QWidget* command_rows_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace ostrelle
