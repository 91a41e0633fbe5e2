#pragma once
// The application's main menu: "Edit" with "Copy" (Ctrl+C) and "Paste" (Ctrl+V), which act
// on the widget that has the keyboard focus.

#include <memory>

class QMenuBar;

namespace ostrelle {

std::unique_ptr<QMenuBar> createMainMenu();

}  // namespace ostrelle
