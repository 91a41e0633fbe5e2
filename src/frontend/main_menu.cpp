/*
 * Builds a parentless menu bar that the caller owns; adding the edit actions does not transfer
 * their ownership.
 */
#include "frontend/main_menu.h"

#include <QMenu>
#include <QMenuBar>

#include "frontend/edit_actions.h"

namespace ostrelle {

std::unique_ptr<QMenuBar> createMainMenu() {
  auto bar = std::make_unique<QMenuBar>();
  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  edit->addActions(editActions());
  return bar;
}

}  // namespace ostrelle
