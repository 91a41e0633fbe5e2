#pragma once
// The application's main menu: "Edit" with the edit actions (Copy, Paste, Cut, Select All),
// which act on the widget that has the keyboard focus. Where no menu bar is shown (Linux),
// the same actions fire through the windows that carry them (edit_actions.h).

#include <memory>

class QMenuBar;

namespace ostrelle {

std::unique_ptr<QMenuBar> createMainMenu();

}  // namespace ostrelle
