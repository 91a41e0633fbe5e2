#pragma once
// Copy, Paste, Cut and Select All for every text field of the program, as application-wide
// shortcuts. A menu bar's shortcuts only fire while the menu bar is shown, and on Linux the
// main menu is never shown anywhere; these actions are carried by every window of ours
// instead, so they fire whichever of our windows is active.

#include <QList>

class QAction;
class QWidget;

namespace ostrelle {

// The four edit actions, made once for the whole run (Copy, Paste, Cut, Select All, in that
// order). Each acts on the widget that has the keyboard focus, if it answers the command.
const QList<QAction*>& editActions();

// Adds the edit actions to `window` so that their shortcuts fire while it is shown.
void addEditActions(QWidget* window);

}  // namespace ostrelle
