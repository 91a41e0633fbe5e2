/*
 * Builds the voice rows and carries VoiceSettings in and out of them. fill() writes stored values
 * into the widgets, an edit by the user reaches the owner through the `changed` callback, and
 * read() turns the widgets back into settings. The index of the engine box records the engine, 0
 * for the service and 1 for the user's program, and showEngine() shows the form that belongs to
 * it.
 */
#include "frontend/voice_settings_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrelle {

VoiceSettingsRows::VoiceSettingsRows(QWidget* parent, std::function<void()> changed)
    : QWidget(parent), changed_(std::move(changed)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  on_ = new QCheckBox(QStringLiteral("返事を読み上げる"), this);
  layout->addWidget(on_);
  engine_ = new QComboBox(this);
  engine_->addItem(QStringLiteral("チャットサービスの音声合成"));
  engine_->addItem(QStringLiteral("このコンピューターのプログラム"));
  layout->addWidget(engine_);

  service_rows_ = new QWidget(this);
  auto* service = new QFormLayout(service_rows_);
  service->setContentsMargins(0, 0, 0, 0);
  model_ = new QLineEdit(service_rows_);
  model_->setPlaceholderText(QStringLiteral("tts-1"));
  service->addRow(QStringLiteral("音声モデル"), model_);
  name_ = new QLineEdit(service_rows_);
  name_->setPlaceholderText(QStringLiteral("alloy"));
  service->addRow(QStringLiteral("声"), name_);
  layout->addWidget(service_rows_);

  command_rows_ = new QWidget(this);
  auto* command = new QFormLayout(command_rows_);
  command->setContentsMargins(0, 0, 0, 0);
  command_ = new QLineEdit(command_rows_);
  command_->setPlaceholderText(QStringLiteral("標準入力の文章を WAV にして標準出力へ書くコマンド"));
  command->addRow(QStringLiteral("コマンド"), command_);
  layout->addWidget(command_rows_);

  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setStyleSheet(QStringLiteral("color: #8a5a00;"));
  status_->hide();
  layout->addWidget(status_);

  // Stays silent while fill() writes, because setChecked() and setCurrentIndex() emit the same
  // signals as a click and would report loaded values as edits.
  auto apply = [this] {
    if (!filling_ && changed_) changed_();
  };
  QObject::connect(on_, &QCheckBox::toggled, this, apply);
  QObject::connect(engine_, &QComboBox::currentIndexChanged, this, [this, apply] {
    showEngine();
    apply();
  });
  // editingFinished waits for Return or the loss of focus, so half-typed text is not reported;
  // setText() does not emit it.
  for (QLineEdit* field : {model_, name_, command_})
    QObject::connect(field, &QLineEdit::editingFinished, this, apply);
  // The first addItem() chose index 0 before the signal was connected, so the program's form has
  // to be hidden by hand.
  showEngine();
}

void VoiceSettingsRows::showEngine() {
  const bool command = engine_->currentIndex() == 1;
  service_rows_->setVisible(!command);
  command_rows_->setVisible(command);
}

void VoiceSettingsRows::fill(const VoiceSettings& settings) {
  filling_ = true;
  on_->setChecked(settings.on);
  engine_->setCurrentIndex(settings.engine == VoiceSettings::Engine::Command ? 1 : 0);
  model_->setText(QString::fromStdString(settings.model));
  name_->setText(QString::fromStdString(settings.name));
  command_->setText(QString::fromStdString(settings.command));
  // setCurrentIndex() emits nothing when the index stays the same, so the forms are matched here
  // in either case.
  showEngine();
  filling_ = false;
}

void VoiceSettingsRows::read(VoiceSettings& settings) const {
  const VoiceSettings defaults;
  settings.on = on_->isChecked();
  settings.engine = engine_->currentIndex() == 1 ? VoiceSettings::Engine::Command
                                                 : VoiceSettings::Engine::Service;
  // A field of blanks counts as empty and gives the default of VoiceSettings; the command has no
  // such fallback and stays empty.
  const QString model = model_->text().trimmed(), name = name_->text().trimmed();
  settings.model = model.isEmpty() ? defaults.model : model.toStdString();
  settings.name = name.isEmpty() ? defaults.name : name.toStdString();
  settings.command = command_->text().trimmed().toStdString();
}

void VoiceSettingsRows::setStatus(const QString& text) {
  status_->setText(text);
  status_->setVisible(!text.isEmpty());
}

}  // namespace ostrelle
