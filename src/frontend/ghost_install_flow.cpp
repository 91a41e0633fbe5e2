/*
 * Takes a ghost archive from the user's hands to an installed ghost and, if wished, to the active
 * one. chooseAndInstallGhost passes the path from the dialog to installGhostWithUser, which
 * installs through the target's host and asks about switching only after that succeeded.
 * ghostArchiveOf merely sifts drag data and installs nothing; no state is kept between calls.
 */
#include "frontend/ghost_install_flow.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include "frontend/app_menu.h"
#include "host/host_actions.h"

namespace ostrelle {

std::optional<QString> ghostArchiveOf(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
  const QUrl url = data->urls().front();
  if (!url.isLocalFile()) return std::nullopt;
  const QString file = url.toLocalFile();
  // Only the name is looked at, in any letter case; what the file holds is left to the install.
  if (!file.endsWith(QStringLiteral(".ostrelle-ghost"), Qt::CaseInsensitive) &&
      !file.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive))
    return std::nullopt;
  return file;
}

void installGhostWithUser(QWidget* parent, MenuTarget& target, const QString& archive) {
  HostActions& host = target.menuHost();
  const GhostInstallOutcome outcome = host.installGhost(archive.toStdString());
  if (outcome.refusal) {
    target.tellUser(*outcome.refusal);
    return;
  }
  const QString name = QString::fromStdString(outcome.name);
  QMessageBox question(
      QMessageBox::Question, QStringLiteral("ゴーストを追加"),
      QStringLiteral("「%1」を追加しました。\n今すぐ「%1」に切り替えますか?").arg(name),
      QMessageBox::NoButton, parent);
  QPushButton* now = question.addButton(QStringLiteral("切り替える"), QMessageBox::YesRole);
  question.addButton(QStringLiteral("あとで"), QMessageBox::NoRole);
  question.setDefaultButton(now);
  question.exec();
  // Any other way out of the question leaves the new ghost installed and the current one active.
  if (question.clickedButton() != now) return;
  // The callback holds `target` by reference, so `target` must still exist whenever the host calls
  // it.
  host.switchGhost(outcome.path, [&target](std::optional<std::string> failure) {
    if (failure) target.tellUser(*failure);
  });
}

void chooseAndInstallGhost(QWidget* parent, MenuTarget& target) {
  const QString file = QFileDialog::getOpenFileName(
      parent, QStringLiteral("ゴーストを追加"), QDir::homePath(),
      QStringLiteral("ゴースト (*.ostrelle-ghost *.zip);;すべてのファイル (*)"));
  // A cancelled dialog gives an empty path.
  if (!file.isEmpty()) installGhostWithUser(parent, target, file);
}

}  // namespace ostrelle
