/*
 * Shows the host's settings as form fields and sends them back as the user changes them. open()
 * copies the settings into the fields; a change signal then leads to applyFields(), which gathers
 * the whole form through fromFields() and hands it to the host. What the host answers goes to the
 * message line. While fill() writes the fields, filling_ is set so that their signals do not apply
 * a half-filled form. The API key and the start at login take paths of their own, as neither is
 * among the values fromFields() collects.
 */
#include "frontend/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "frontend/app_menu.h"
#include "frontend/bounded_spin_box.h"
#include "frontend/edit_actions.h"
#include "frontend/platform.h"
#include "frontend/voice_settings_rows.h"
#include "frontend/window_system.h"
#include "host/host_actions.h"

namespace ostrelle {

namespace {

// Shown only as grey placeholders. An empty field is passed on as no value, not as this text.
constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";
constexpr const char* kDefaultModel = "gpt-3.5-turbo";

// The reverse of entry(): an absent value becomes an empty field, so an untouched field is read
// back as absent.
QString text(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QString();
}

// An empty field is the default: the entry is left out of data.yaml.
std::optional<std::string> entry(const QLineEdit* field) {
  // Spaces around the text are dropped, so "  abc " gives "abc" and a field holding only spaces
  // counts as empty.
  const QString value = field->text().trimmed();
  if (value.isEmpty()) return std::nullopt;
  return value.toStdString();
}

}  // namespace

SettingsWindow::SettingsWindow(HostActions& host, TellUser tellUser)
    : QWidget(nullptr), host_(host), tellUser_(std::move(tellUser)) {
  setWindowTitle(QStringLiteral("設定 - ostrelle"));
  platform::setAboveFloatingWindows(this);  // above the character
  build();
  addEditActions(this);
}

SettingsWindow::~SettingsWindow() {
  // findChildren() also searches nested widgets, so the fields inside the voice rows are silenced
  // too. The children are deleted only later, by the base class, when this class's own members are
  // already gone.
  for (QWidget* field : findChildren<QWidget*>()) field->blockSignals(true);
}

void SettingsWindow::build() {
  // A number typed outside its field's range is put back, and the message line says why.
  auto number = [this](std::function<void(Settings&, int)> set) {
    auto* field = new BoundedSpinBox(this);
    // The refused number is put into a copy of the current form just to get the wording from
    // Settings::problem(). Nothing is sent to the host here.
    field->setRefused([this, set = std::move(set)](int typed) {
      Settings refused = fromFields();
      set(refused, typed);
      // arg() applies to the last literal alone, before the joining, so a percent sign in the
      // problem's text is left as it is.
      message_->setText(QString::fromStdString(refused.problem().value_or(std::string())) +
                        QStringLiteral("（%1 は使えないため、元の値に戻しました）").arg(typed));
    });
    return field;
  };
  auto* form = new QFormLayout;
  // The widgets have this window as their parent, which deletes them; the members are plain
  // pointers.
  baseUrl_ = new QLineEdit(this);
  baseUrl_->setPlaceholderText(QString::fromLatin1(kDefaultBaseUrl));
  form->addRow(QStringLiteral("チャットサービスのアドレス"), baseUrl_);
  environmentNote_ = new QLabel(this);
  environmentNote_->setWordWrap(true);
  environmentNote_->setStyleSheet(QStringLiteral("color: #8a5a00;"));
  form->addRow(QString(), environmentNote_);
  model_ = new QLineEdit(this);
  model_->setPlaceholderText(QString::fromLatin1(kDefaultModel));
  form->addRow(QStringLiteral("モデル"), model_);
  key_ = new QLineEdit(this);
  key_->setEchoMode(QLineEdit::Password);
  key_->setPlaceholderText(QStringLiteral("変更するときだけ入力 (空にもできます)"));
  form->addRow(QStringLiteral("APIキー"), key_);
  // The field counts in milliseconds and the setting in seconds: 50 typed becomes 0.05. fill() and
  // fromFields() convert the same way and must change together with this.
  typing_ = number([](Settings& s, int typed) { s.typing_interval = typed / 1000.0; });
  typing_->setRange(0, static_cast<int>(Settings::kMaxTypingInterval * 1000));
  typing_->setSingleStep(10);
  typing_->setSuffix(QStringLiteral(" ミリ秒/文字"));
  form->addRow(QStringLiteral("文字の表示間隔"), typing_);
  restAtOnce_ = new QCheckBox(QStringLiteral("返事を受け取り終えたら残りをすぐに表示する"), this);
  form->addRow(QStringLiteral("受信後は一気に表示"), restAtOnce_);
  intervalTalk_ = new QCheckBox(QStringLiteral("吹き出しを閉じている間、ときどき話しかける"), this);
  form->addRow(QString::fromUtf8(kIntervalTalkTitle), intervalTalk_);
  keep_ = new QCheckBox(QStringLiteral("次の起動でも会話を続ける"), this);
  form->addRow(QStringLiteral("会話を覚えておく"), keep_);
  memory_ = new QCheckBox(
      QStringLiteral("ゴーストごとに思い出を残し、会話に使う（更新のためのリクエストが増えます）"),
      this);
  form->addRow(QStringLiteral("思い出を残す"), memory_);
  scale_ = number([](Settings& s, int typed) { s.scale = typed; });
  scale_->setRange(Settings::kMinScale, Settings::kMaxScale);
  scale_->setSingleStep(10);
  scale_->setSuffix(QStringLiteral(" %"));
  form->addRow(QStringLiteral("大きさ"), scale_);
  opacity_ = number([](Settings& s, int typed) { s.opacity = typed; });
  opacity_->setRange(Settings::kMinOpacity, 100);
  opacity_->setSingleStep(10);
  opacity_->setSuffix(QStringLiteral(" %"));
  form->addRow(QStringLiteral("不透明度"), opacity_);
  clickThrough_ =
      new QCheckBox(QStringLiteral("キャラクターへのクリックを下のウィンドウへ通す"), this);
  form->addRow(QStringLiteral("クリックを透過"), clickThrough_);
  nativeWayland_ = new QCheckBox(QString::fromUtf8(platform::kNativeWaylandLabel), this);
  form->addRow(QStringLiteral("Wayland"), nativeWayland_);
  if (auto limits = platform::nativeWaylandLimits()) {
    auto* note = new QLabel(QString::fromStdString(*limits), this);
    note->setWordWrap(true);
    form->addRow(QString(), note);
  }
  startAtLogin_ = new QCheckBox(QStringLiteral("ログインしたときに ostrelle を起動する"), this);
  form->addRow(QStringLiteral("ログイン時に起動"), startAtLogin_);
  // The voice rows report a change through this callback, so they take the same path to the host
  // as the other fields.
  voice_ = new VoiceSettingsRows(this, [this] { applyFields(); });
  form->addRow(QStringLiteral("声を出す"), voice_);

  message_ = new QLabel(this);
  message_->setWordWrap(true);
  message_->setStyleSheet(QStringLiteral("color: #b00020;"));
  auto* close = new QPushButton(QStringLiteral("閉じる"), this);
  // Only hides the window: changes have been applied as they were made, and the same object is
  // shown again by open().
  QObject::connect(close, &QPushButton::clicked, this, [this] { hide(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(message_, 1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  // Each change applies at once; a text field when its editing ends.
  for (QLineEdit* field : {baseUrl_, model_})
    QObject::connect(field, &QLineEdit::editingFinished, this, [this] { applyFields(); });
  // The key is kept apart from the other text fields because it is registered with the host and
  // not written into a Settings.
  QObject::connect(key_, &QLineEdit::editingFinished, this, [this] { applyKey(); });
  for (QSpinBox* field : {typing_, scale_, opacity_}) {
    field->setKeyboardTracking(false);  // a typed number applies once, when it is complete
    QObject::connect(field, &QSpinBox::valueChanged, this, [this] { applyFields(); });
  }
  for (QCheckBox* box : {restAtOnce_, intervalTalk_, keep_, memory_, clickThrough_, nativeWayland_})
    QObject::connect(box, &QCheckBox::toggled, this, [this] { applyFields(); });
  // Goes straight to the host. The box is therefore left out of the loop above, and a failure is
  // shown here.
  QObject::connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_) return;
    const std::optional<std::string> failure = host_.setStartAtLogin(on);
    message_->setText(failure ? QString::fromStdString(*failure) : QString());
    if (failure) {
      // setChecked() emits toggled again; without the flag, putting the box back would ask the
      // host a second time.
      filling_ = true;
      startAtLogin_->setChecked(host_.startsAtLogin());  // shows what really holds
      filling_ = false;
    }
  });
}

void SettingsWindow::fill(const Settings& s) {
  // setValue() and setChecked() emit their change signals when the value differs. Unguarded, the
  // first of them would apply a form whose later fields still hold old values.
  filling_ = true;
  baseUrl_->setText(text(s.base_url));
  model_->setText(text(s.model));
  // The stored key is never put in the field. Clearing the modified flag makes applyKey() wait for
  // an edit by the user.
  key_->clear();
  key_->setModified(false);
  // Rounded because the product can fall just below a whole number: 49.9999 would be cut to 49 by
  // the cast alone, while lround gives 50.
  typing_->setValue(static_cast<int>(std::lround(s.typing_interval * 1000)));
  restAtOnce_->setChecked(s.show_rest_at_once);
  intervalTalk_->setChecked(s.interval_talk);
  keep_->setChecked(s.keep_conversation);
  memory_->setChecked(s.memory);
  scale_->setValue(s.scale);
  opacity_->setValue(s.opacity);
  clickThrough_->setChecked(s.click_through);
  nativeWayland_->setChecked(s.native_wayland);
  startAtLogin_->setChecked(host_.startsAtLogin());
  voice_->fill(s.voice);
  voice_->setStatus(voiceStatus_ ? voiceStatus_() : QString());
  // The address field keeps showing the stored value even when the environment wins; only this
  // note tells the difference.
  const std::optional<std::string> environment = host_.baseUrlOverride();
  environmentNote_->setVisible(environment.has_value());
  if (environment)
    environmentNote_->setText(
        QStringLiteral("環境変数 OPENAI_BASE_URL (%1) が設定されているため、そちらが使われます。")
            .arg(QString::fromStdString(*environment)));
  message_->clear();
  filling_ = false;
}

// Starts from the host's current settings so that a value without a field here is carried over
// unchanged. A new setting needs its line both here and in fill().
Settings SettingsWindow::fromFields() const {
  Settings s = host_.settings();
  s.base_url = entry(baseUrl_);
  s.model = entry(model_);
  s.typing_interval = typing_->value() / 1000.0;
  s.show_rest_at_once = restAtOnce_->isChecked();
  s.interval_talk = intervalTalk_->isChecked();
  s.keep_conversation = keep_->isChecked();
  s.memory = memory_->isChecked();
  s.scale = scale_->value();
  s.opacity = opacity_->value();
  s.click_through = clickThrough_->isChecked();
  s.native_wayland = nativeWayland_->isChecked();
  voice_->read(s.voice);
  return s;
}

// Refills on every call, even when the window is already visible, so refused or unfinished entries
// are replaced by what the host holds.
void SettingsWindow::open() {
  fill(host_.settings());
  platform::makeKeyAndOrderFront(this);
}

bool SettingsWindow::applyFields() {
  // Nothing was tried while the form is being filled, so nothing counts as refused.
  if (filling_) return true;
  // The whole form is sent, whichever field changed. A refused value stays in its field and is
  // sent again with the next change elsewhere.
  const std::vector<std::string> notices = host_.applySettings(fromFields());
  QString shown;
  for (const std::string& notice : notices) {
    if (!shown.isEmpty()) shown += '\n';
    shown += QString::fromStdString(notice);
  }
  // One notice per line; with no notices the text is empty, which wipes an earlier refusal.
  message_->setText(shown);
  return notices.empty();
}

void SettingsWindow::applyKey() {
  // editingFinished also comes when the field merely loses the focus. Without the modified test,
  // passing through it would register an empty key.
  if (filling_ || !key_->isModified()) return;
  const std::string key = key_->text().toStdString();
  // Emptied before the host is called, because a message box from tellUser_ can take the focus and
  // end the editing again; that second call then finds an unmodified field.
  key_->clear();
  key_->setModified(false);
  for (const std::string& notice : host_.registerApiKey(key)) tellUser_(notice);
}

}  // namespace ostrelle
