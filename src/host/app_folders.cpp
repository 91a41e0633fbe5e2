/*
 * Works out where shipped files and user data live from the running program's folder and Qt's
 * standard paths.
 */
#include <QCoreApplication>
#include <QStandardPaths>
#include <stdexcept>
#include <system_error>

#include "host/app_folders.h"

namespace ostrelle {

AppFolders AppFolders::standard() {
  AppFolders folders;
  std::filesystem::path program_dir;
  // applicationDirPath() needs an application object; without one, Linux's link to the executable
  // is read. If that fails the path stays empty and the next check throws.
  if (QCoreApplication::instance()) {
    program_dir = QCoreApplication::applicationDirPath().toStdString();
  } else {
    std::error_code ec;
    program_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  }
  if (program_dir.empty())
    throw std::runtime_error("cannot find the folder of the running program");
  // /opt/x/bin gives /opt/x/share/ostrelle; the ".." is folded by text alone, without touching the
  // disk.
  folders.resources = (program_dir / ".." / "share" / "ostrelle").lexically_normal();
  folders.program_dir = program_dir;
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) throw std::runtime_error("cannot find the user's application data folder");
  folders.savedir = std::filesystem::path(data.toStdString()) / "ostrelle";
  return folders;
}

}  // namespace ostrelle
