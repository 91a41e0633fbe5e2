/*
 * Ties the end of launching to the host: initWithBaseware_ must come first, because both the boot
 * and the error report go through the stored pointer.
 */
#include "app/app_delegate.h"

#include <QMenuBar>
#include <exception>

#include "frontend/main_menu.h"
#include "frontend/platform.h"
#include "host/base_ware.h"

namespace ostrelle {

AppDelegate& AppDelegate::initWithBaseware_(BaseWare& host) {
  baseWare = &host;
  return *this;
}

void AppDelegate::applicationDidFinishLaunching_() {
  platform::setMainMenu(createMainMenu());
  try {
    baseWare->ghostBoot();
  } catch (const std::exception& e) {
    baseWare->frontEnd().showError(e.what());
  }
}

}  // namespace ostrelle
