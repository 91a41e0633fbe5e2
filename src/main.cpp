// ostrelle: a character that stands on the desktop and talks.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "base_ware.h"
#include "credential_store.h"
#include "frontend/platform.h"
#include "frontend/qt_front_end.h"

int main(int argc, char** argv) {
  using namespace ostrelle;
  // The controllers are widgets: the application object comes first.
  platform::sharedApplication(argc, argv);
  int code = 1;
  try {
    // Never destroyed: exchange threads and the interval talk may still use the host when
    // the event loop ends. The process ends below without running destructors.
    auto* host = new BaseWare(std::make_unique<QtFrontEnd>(),
                              std::make_unique<KeychainCredentialStore>(), AppFolders::standard());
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
