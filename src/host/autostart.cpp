/*
 * Turns starting at login on and off by writing or removing one desktop entry. forCurrentUser()
 * takes the folder from the environment and the program from /proc, and the other methods work
 * from those two paths. No on/off state is kept in memory: isEnabled() reads the file afresh at
 * each call, so a change made by another program is seen.
 */
#include "host/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.h"

namespace ostrelle {

namespace fs = std::filesystem;

namespace {

fs::path autostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // By the XDG base directory rules a relative value is invalid and is ignored.
  if (config && *config && fs::path(config).is_absolute()) return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set: no autostart folder");
  return fs::path(home) / ".config" / "autostart";
}

fs::path runningProgram() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the running program: " + ec.message());
  return program;
}

}  // namespace

Autostart::Autostart(fs::path folder, fs::path program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

Autostart Autostart::forCurrentUser() {
  return Autostart(autostartFolder(), runningProgram());
}

bool Autostart::isEnabled() const {
  std::ifstream in(entryFile());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true") return false;
  }
  return true;
}

void Autostart::enable() const {
  std::error_code ec;
  // A folder that already exists is not an error, so enabling twice works.
  fs::create_directories(folder_, ec);
  if (ec)
    throw std::runtime_error("cannot make the folder " + folder_.string() + ": " + ec.message());
  writeFileAtomically(entryFile(), entryText(program_));
}

void Autostart::disable() const {
  std::error_code ec;
  // A missing file makes remove() return false without setting `ec`, so disabling twice is no
  // failure.
  fs::remove(entryFile(), ec);
  if (ec) throw std::runtime_error("cannot remove " + entryFile().string() + ": " + ec.message());
}

std::string Autostart::execValue(const fs::path& program) {
  // Inside quotes, " ` $ and \ take a backslash; then the text form doubles every
  // backslash, and a field code's % is written %%.
  std::string value = "\"";
  for (const char c : program.string()) {
    // The entry holds one key per line: a line break would cut the Exec value short and begin a
    // new line.
    if (c == '\n' || c == '\r')
      throw std::runtime_error(
          "an autostart entry cannot name a program whose path holds a line break: " +
          program.string());
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Writes two backslashes before the character. Reading the text form turns them into one,
        // which then escapes the character inside the quotes.
        value += "\\\\";
        value += c;
        break;
      case '\\':
        // One backslash in the path becomes four: quoting makes it two, and the text form doubles
        // each.
        value += "\\\\\\\\";
        break;
      case '%':
        // /opt/50% a/x becomes "/opt/50%% a/x"; the space needs nothing beyond the quotes.
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value + "\"";
}

std::string Autostart::entryText(const fs::path& program) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=ostrelle\n"
       << "Comment=A character that stands on your desktop and talks with you\n"
       << "Comment[ja]=デスクトップに立って話しかけてくるキャラクター\n"
       << "Exec=" << execValue(program) << "\n"
       << "Icon=ostrelle\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  return text.str();
}

}  // namespace ostrelle
