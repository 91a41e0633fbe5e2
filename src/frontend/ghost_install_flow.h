#pragma once
// Adding a ghost from an archive, with the user: the file dialog of 「ゴーストを追加…」, a file
// dropped on the character, the refusal told in a message box, and the question whether to
// switch to the new ghost.

#include <QString>

#include <optional>

class QMimeData;
class QWidget;

namespace ostrelle {

class MenuTarget;

// The local file a drag carries, when it carries exactly one that may be a ghost archive
// (*.ostrelle-ghost or *.zip).
std::optional<QString> ghostArchiveOf(const QMimeData* data);

// Installs `archive` through the host; a refusal is told, a new ghost is offered to switch to
// (「…に切り替えますか?」), and the switch's failure, if any, is told.
void installGhostWithUser(QWidget* parent, MenuTarget& target, const QString& archive);

// 「ゴーストを追加…」: asks for the archive in a file dialog, then as above.
void chooseAndInstallGhost(QWidget* parent, MenuTarget& target);

}  // namespace ostrelle
