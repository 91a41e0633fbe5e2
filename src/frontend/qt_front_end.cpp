#include "frontend/qt_front_end.h"

#include <QMessageBox>
#include <iostream>

#include "frontend/api_key_controller.h"
#include "frontend/image_window_controller.h"
#include "frontend/platform.h"
#include "frontend/talk_window_controller.h"

namespace ostrelle {

std::unique_ptr<ImageWindowControl> QtFrontEnd::createImageWindowController(HostActions& host) {
  auto image = std::make_unique<ImageWindowController>(
      host, [this](const std::string& message) { showError(message); });
  image_ = image.get();
  return image;
}

std::unique_ptr<TalkWindowControl> QtFrontEnd::createTalkWindowController(HostActions& host,
                                                                          ExchangeHost& exchanges) {
  return std::make_unique<TalkWindowController>(host, exchanges, surfaceSetter(), service_);
}

std::function<void(int)> QtFrontEnd::surfaceSetter() {
  return [this](int surface_id) {
    if (image_) image_->setSurfaceId_(surface_id);
  };
}

std::unique_ptr<ApiKeyControl> QtFrontEnd::createApiKeyController(HostActions& host) {
  return std::make_unique<ApiKeyController>(
      host, [this](const std::string& message) { showError(message); });
}

int QtFrontEnd::run() {
  return platform::run([this] {
    if (didFinishLaunching_) didFinishLaunching_();
  });
}

void QtFrontEnd::quit() {
  platform::terminate();
}

void QtFrontEnd::showError(const std::string& message) {
  std::cerr << "ostrelle: " << message << '\n';
  QMessageBox box(QMessageBox::Warning, QStringLiteral("ostrelle"), QString::fromStdString(message),
                  QMessageBox::Ok);
  // Above the floating windows, or it would open behind the character.
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

}  // namespace ostrelle
