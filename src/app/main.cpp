// ostrelle: a character that stands on the desktop and talks.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app_delegate.h"
#include "files/atomic_file.h"
#include "frontend/platform.h"
#include "frontend/qt_front_end.h"
#include "frontend/window_system.h"
#include "host/base_ware.h"
#include "host/single_instance.h"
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

// The lock of the data folder, or nullptr when another instance holds it (that one was asked
// to bring its character to the front, and this start says so on standard error).
ostrelle::SingleInstance* startSingleInstance(const std::filesystem::path& savedir) {
  using ostrelle::SingleInstance;
  try {
    ostrelle::createPrivateFolders(savedir);
  } catch (const std::exception&) {
    // The host reports a data folder that cannot be made.
  }
  auto* instance = new SingleInstance(savedir);
  switch (instance->claim()) {
    case SingleInstance::Claim::Held:
      break;
    case SingleInstance::Claim::HeldByOther:
      std::cerr << "ostrelle: already running on the data folder " << savedir
                << (instance->askRunningToShow() ? "; its character was brought to the front"
                                                 : "; it did not answer")
                << '\n';
      return nullptr;
    case SingleInstance::Claim::Unlockable:
      std::cerr << "ostrelle: " << instance->problem()
                << "; a second start on this data folder would not be stopped\n";
      break;
  }
  return instance;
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
    // One instance per data folder; never destroyed, so the lock lasts until the process ends.
    auto* instance = startSingleInstance(folders.savedir);
    if (!instance) {
      std::cout.flush();
      std::cerr.flush();
      std::_Exit(0);
    }
    // The first token count needs cl100k_base: the copy shipped with the program spares the
    // download, so the first talk works offline and with a local chat service.
    tokenizer::set_shipped_rank_file_dir(folders.resources / "encodings");
    auto* delegate = new AppDelegate;
    auto front_end =
        std::make_unique<QtFrontEnd>([delegate] { delegate->applicationDidFinishLaunching_(); });
    instance->onShowRequest([front_end = front_end.get()] { front_end->showCharacter(); });
    auto* host = new BaseWare(std::move(front_end), std::make_unique<KeychainCredentialStore>(),
                              std::move(folders));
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
