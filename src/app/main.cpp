// ostrelle: a character that stands on the desktop and talks.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "app/app_delegate.h"
#include "frontend/platform.h"
#include "frontend/qt_front_end.h"
#include "frontend/window_system.h"
#include "host/base_ware.h"
#include "stores/credential_store.h"
#include "stores/general_data.h"
#include "stores/settings.h"
#include "tokenizer/load.h"

namespace {

// The user's choice of native Wayland in data.yaml; false when it cannot be read (the host
// reports an unreadable file later).
bool nativeWaylandSetting() {
  try {
    const auto data =
        ostrelle::GeneralData::load(ostrelle::AppFolders::standard().savedir / "data.yaml");
    return ostrelle::Settings::read(data).native_wayland;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrelle;
  // The window system is chosen before the application object: on a Wayland session, X11
  // through XWayland unless the user or QT_QPA_PLATFORM asks for native Wayland.
  platform::applyWindowSystemChoice(nativeWaylandSetting);
  // The controllers are widgets: the application object comes first.
  platform::sharedApplication(argc, argv);
  int code = 1;
  try {
    // The delegate and the host are never destroyed: exchange threads and the interval talk
    // may still use the host when the event loop ends. The process ends below without
    // running destructors.
    AppFolders folders = AppFolders::standard();
    // The first token count needs cl100k_base: the copy shipped with the program spares the
    // download, so the first talk works offline and with a local chat service.
    tokenizer::set_shipped_rank_file_dir(folders.resources / "encodings");
    auto* delegate = new AppDelegate;
    auto* host = new BaseWare(
        std::make_unique<QtFrontEnd>([delegate] { delegate->applicationDidFinishLaunching_(); }),
        std::make_unique<KeychainCredentialStore>(), std::move(folders));
    delegate->initWithBaseware_(*host);
    code = host->boot();
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: " << e.what() << '\n';
    code = 1;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
