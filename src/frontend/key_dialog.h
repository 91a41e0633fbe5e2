#pragma once
// The API key dialog as a newcomer meets it at first start: the masked text entry with its
// own texts, given a title and a frame (it must not vanish over a white window), one line of
// help (what the key is for, where to get one, that a local service may need none), a button
// that opens 「設定」 for the service's address and model before the first talk, and Escape
// for キャンセル. It opens beside the character at head height, away from the talk entry.

#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace ostrelle {

class TextEntryWindowController;

// The dialog's line of help.
QString keyDialogHelp();

// Shows the title (the entry's own, with the program's name) in a frame and adds the help
// line, the 「設定」 button and Escape. `openSettings` opens the settings window.
void dressKeyDialog(TextEntryWindowController& dialog, std::function<void()> openSettings);

// The help line and the settings button of a dressed dialog (nullptr for another entry).
QLabel* keyDialogHelpLabel(TextEntryWindowController& dialog);
QPushButton* keyDialogSettingsButton(TextEntryWindowController& dialog);

// Where a dialog of `size` opens: beside `character` (the character window) on the side with
// more room in `area`, its top at the character's top, inside `area`. The talk entry opens
// at the character's feet, so the two never share a place.
QRect keyDialogPlace(QSize size, const QRect& character, const QRect& area);

}  // namespace ostrelle
