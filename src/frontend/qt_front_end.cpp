#include "frontend/qt_front_end.h"

#include <QMessageBox>
#include <iostream>

#include "app_delegate.h"
#include "frontend/api_key_controller.h"
#include "frontend/image_window_controller.h"
#include "frontend/platform.h"
#include "frontend/talk_window_controller.h"

namespace ostrelle {

std::unique_ptr<ImageWindowControl> QtFrontEnd::createImageWindowController(BaseWare& host) {
  return std::make_unique<ImageWindowController>(host);
}

std::unique_ptr<TalkWindowControl> QtFrontEnd::createTalkWindowController(BaseWare& host) {
  return std::make_unique<TalkWindowController>(host, service_);
}

std::unique_ptr<ApiKeyControl> QtFrontEnd::createApiKeyController(BaseWare& host) {
  return std::make_unique<ApiKeyController>(host);
}

int QtFrontEnd::run(BaseWare& host) {
  AppDelegate delegate;
  delegate.initWithBaseware_(host);
  return platform::run([&delegate] { delegate.applicationDidFinishLaunching_(); });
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
