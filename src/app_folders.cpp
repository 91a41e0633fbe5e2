/*
 * Works out where the program's own files lie and where its data is saved, and throws when either
 * place cannot be found.
 */
#include <QCoreApplication>
#include <QStandardPaths>
#include <stdexcept>
#include <system_error>

#include "base_ware.h"

namespace ostrelle {

AppFolders AppFolders::standard() {
  AppFolders folders;
  if (QCoreApplication::instance()) {
    folders.resources = QCoreApplication::applicationDirPath().toStdString();
  } else {
    // Qt needs the application object to name this folder. A failed link read gives an empty path,
    // which the check below reports.
    std::error_code ec;
    folders.resources = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  }
  if (folders.resources.empty())
    throw std::runtime_error("cannot find the folder of the running program");
  folders.program_dir = folders.resources;
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) throw std::runtime_error("cannot find the user's application data folder");
  folders.savedir = std::filesystem::path(data.toStdString()) / "ostrelle";
  return folders;
}

}  // namespace ostrelle
