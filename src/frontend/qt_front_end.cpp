/*
 * Builds the windows the host asks for and links them to one another. Each controller goes back to
 * the caller as a unique_ptr while a bare pointer stays here, and the hooks look at those pointers
 * when they run, so they do nothing useful until the window they need exists. The character window
 * has to come first: it sets host_ and image_, which the balloon's layout, the tray icon and the
 * settings window depend on. Before the ghost has booted, requests for the character or the talk
 * entry lead to the key dialog instead.
 */
#include "frontend/qt_front_end.h"

#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <iostream>
#include <stdexcept>

#include "frontend/api_key_controller.h"
#include "frontend/desk_layout.h"
#include "frontend/draggable_window.h"
#include "frontend/image_window_controller.h"
#include "frontend/key_dialog.h"
#include "frontend/platform.h"
#include "frontend/settings_window.h"
#include "frontend/talk_window_controller.h"
#include "frontend/text_entry_window_controller.h"
#include "frontend/tray_icon.h"
#include "frontend/voice_controller.h"
#include "frontend/voice_settings_rows.h"
#include "host/host_actions.h"

namespace ostrelle {

namespace {

// The installed icon of the program where the desktop has one, else the head of the current
// ghost's first picture.
QIcon programIcon(HostActions& host) {
  QIcon installed = QIcon::fromTheme(QStringLiteral("ostrelle"));
  if (!installed.isNull()) return installed;
  // The shared_ptr keeps the shell alive while its picture is being read.
  const std::shared_ptr<const Shell> shell = host.currentShell();
  if (!shell || shell->empty()) return {};
  // An out_of_range thrown in here ends as an empty icon, so the tray icon can still be built.
  try {
    return iconFromPicture(QImage(QString::fromStdString(shell->getSurfacePathFromId(0))));
  } catch (const std::out_of_range&) {
    return {};
  }
}

}  // namespace

QtFrontEnd::QtFrontEnd(std::function<void()> didFinishLaunching, chat::ChatService* service)
    : didFinishLaunching_(std::move(didFinishLaunching)), service_(service) {}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
// Members go in reverse order of declaration: voice, settings, tray, then layout.
QtFrontEnd::~QtFrontEnd() = default;

// The function holds a bare `this`, so it must not be called after the front end is gone.
// showError() is virtual, so an override receives these messages too.
TellUser QtFrontEnd::tellUser() {
  return [this](const std::string& message) { showError(message); };
}

std::unique_ptr<ImageWindowControl> QtFrontEnd::createImageWindowController(HostActions& host) {
  host_ = &host;
  auto image = std::make_unique<ImageWindowController>(host, tellUser());
  // The menu reaches the balloon, the talk entry and the key dialog here, in the front end
  // that owns them; the host is asked only what it decides.
  ImageWindowController::MenuHooks hooks;
  // The balloon, the layout and the key dialog may not exist yet when these hooks are set. They
  // therefore capture `this` and test the member at each call, rather than copying a pointer that
  // is still null.
  hooks.openSettings = [this] { openSettings(); };
  hooks.toggleShown = [this] {
    if (layout_) layout_->toggleShown();
  };
  hooks.isTalking = [this] { return talk_ && talk_->isTalking(); };
  hooks.stopTalking = [this] {
    if (talk_) talk_->stopTalking();
  };
  hooks.openTalkEntry = [this] { openTalkEntry(); };
  hooks.openApiKeyDialog = [this] {
    if (apiKey_) apiKey_->show();
  };
  image->setMenuHooks(std::move(hooks));
  // Taken before the return, which moves the ownership to the caller.
  image_ = image.get();
  return image;
}

std::unique_ptr<TalkWindowController> QtFrontEnd::newTalkWindowController(HostActions& host,
                                                                          ExchangeHost& exchanges) {
  return std::make_unique<TalkWindowController>(host, exchanges, surfaceSetter(), service_);
}

std::unique_ptr<TalkWindowControl> QtFrontEnd::createTalkWindowController(HostActions& host,
                                                                          ExchangeHost& exchanges) {
  std::unique_ptr<TalkWindowController> talk = newTalkWindowController(host, exchanges);
  talk_ = talk.get();
  // The layout holds the two windows together, so it is built only if the character window was
  // made earlier. Without it, placement falls back to besideCharacter().
  if (image_) layout_ = std::make_unique<DeskLayout>(host, *image_, *talk, tellUser());
  talk->textEntryWindowController().setPlacement([this](QSize size) {
    if (layout_) return layout_->besideBalloon(size);
    return besideCharacter(size);
  });
  startVoice(host, *talk);
  return talk;
}

// Reads image_ at each call, so a surface asked for while there is no character window is dropped.
std::function<void(int)> QtFrontEnd::surfaceSetter() {
  return [this](int surface_id) {
    if (image_) image_->setSurfaceId_(surface_id);
  };
}

std::unique_ptr<ApiKeyControl> QtFrontEnd::createApiKeyController(HostActions& host) {
  // The result tells the controller whether the notice went to the tray: false before
  // installTray() has built the icon, or when it is not shown.
  auto controller = std::make_unique<ApiKeyController>(host, tellUser(), [this] {
    // With a tray the program stays reachable there; the icon says where.
    if (!tray_ || !tray_->shown()) return false;
    tray_->notify(
        QStringLiteral("APIキーはこのアイコンのメニュー「APIキーを登録」から登録できます。"));
    return true;
  });
  dressKeyDialog(controller->textEntryWindowController(), [this] { openSettings(); });
  controller->textEntryWindowController().setPlacement([this](QSize size) {
    // The dialog is placed against the character's present geometry, within the free area of the
    // screen there. Both are read anew for each placement, so a character that was moved is
    // followed.
    if (!image_) return besideCharacter(size);
    const QRect character = image_->window()->geometry();
    return keyDialogPlace(size, character, platform::availableAreaOf(character));
  });
  apiKey_ = controller.get();
  return controller;
}

// Without a layout the place is fixed: a 300 by 120 entry asks for {200, 200, 300, 120}.
QRect QtFrontEnd::besideCharacter(QSize size) const {
  if (layout_) return layout_->besideCharacter(size);
  return platform::screenRect({200, 200, double(size.width()), double(size.height())});
}

// Does nothing when the icon already exists, so a second call is harmless. It also needs the
// character window and the host, both dereferenced below.
void QtFrontEnd::installTray() {
  if (tray_ || !image_ || !host_) return;
  tray_ = std::make_unique<TrayIcon>(*image_, programIcon(*host_), [this] { showCharacter(); });
}

void QtFrontEnd::openSettings() {
  if (!host_) return;
  if (!settings_) {
    settings_ = std::make_unique<SettingsWindow>(*host_, tellUser());
    // Asked each time the window is filled. A voice problem that arose before the window was first
    // built is thus still shown when it opens.
    settings_->setVoiceStatus([this] { return voice_ ? voice_->problem() : QString(); });
  }
  settings_->open();
}

void QtFrontEnd::showCharacter() {
  if (!host_) return;
  if (!host_->ghostBooted()) {
    if (apiKey_) apiKey_->show();
    return;
  }
  if (layout_) layout_->showCharacter();
}

void QtFrontEnd::openTalkEntry() {
  if (!host_ || !talk_) return;
  // Before the ghost has booted there is no key: a line typed now could not be sent.
  if (!host_->ghostBooted()) {
    if (apiKey_) apiKey_->show();
    return;
  }
  talk_->replyButtonClicked_();
}

int QtFrontEnd::run() {
  return platform::run([this] {
    // The tray comes before the launch step so that a notice from that step can already use it.
    // The icon appears only if the character window was created before this point.
    installTray();
    if (didFinishLaunching_) didFinishLaunching_();
  });
}

void QtFrontEnd::startVoice(HostActions& host, TalkWindowController& talk) {
  voice_ = std::make_unique<VoiceController>(host, image_, talk, [this](const QString& problem) {
    // Reaches the settings window only once it has been built; until then voice_->problem() is
    // read when it opens.
    if (settings_) settings_->voiceRows()->setStatus(problem);
    if (tray_ && tray_->shown()) tray_->notify(problem);
  });
  // The hooks below keep this bare pointer, so they are valid only as long as voice_ holds the
  // same object.
  VoiceController* voice = voice_.get();
  talk.setVoiceStop([voice] { voice->stop(); });
  if (image_)
    image_->setVoiceHooks([voice] { return voice->sounding(); }, [voice] { voice->stop(); },
                          [voice](const Settings& settings) { voice->apply(settings.voice); });
  // Gives the voice its starting settings; the hook above only passes on those it is called with
  // later.
  voice->apply(host.settings().voice);
}

void QtFrontEnd::quit() {
  if (voice_) voice_->stop();
  platform::terminate();
}

// The message goes to stderr first, since the box holds this call until the user closes it.
void QtFrontEnd::showError(const std::string& message) {
  std::cerr << "ostrelle: " << message << '\n';
  QMessageBox box(QMessageBox::Warning, QStringLiteral("ostrelle"), QString::fromStdString(message),
                  QMessageBox::Ok);
  // Above the floating windows, or it would open behind the character.
  platform::setAboveFloatingWindows(&box);
  // exec() runs its own event loop, so timers and other events are handled before it returns and
  // the state a caller saw beforehand may have changed.
  box.exec();
}

// The empty deleter lets the queue travel as a shared_ptr without the last owner deleting an
// object it does not own.
std::shared_ptr<MainThreadQueue> QtFrontEnd::mainThreadQueue() {
  // The process's queue lives as long as the process.
  return std::shared_ptr<MainThreadQueue>(&platform::mainThreadQueue(), [](MainThreadQueue*) {});
}

}  // namespace ostrelle
