#pragma once
// Starting ostrelle at login: an autostart desktop entry, ostrelle.desktop, in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart). Its Exec
// line names the running program by absolute path, so a copy run from a build starts itself.

#include <filesystem>
#include <string>

namespace ostrelle {

class Autostart {
 public:
  // `folder`: the autostart folder; `program`: the executable the entry starts.
  Autostart(std::filesystem::path folder, std::filesystem::path program);

  // For the running program and the current user. Throws std::runtime_error when neither
  // XDG_CONFIG_HOME nor HOME is set, or the running program cannot be found.
  static Autostart forCurrentUser();

  // True when the entry exists and is not switched off by a "Hidden=true" line (as a
  // desktop's own settings may leave it). A file that cannot be read counts as absent.
  bool isEnabled() const;
  // Writes the entry in one step, making the folder if needed. Throws std::runtime_error
  // naming the file and the reason.
  void enable() const;
  // Removes the entry; nothing to do when there is none. Throws std::runtime_error naming
  // the file and the reason.
  void disable() const;

  std::filesystem::path entryFile() const { return folder_ / "ostrelle.desktop"; }

  // The entry's text for `program`.
  static std::string entryText(const std::filesystem::path& program);
  // `program` as the Exec key's value: always quoted, with the characters that quoting and
  // the key's text form reserve escaped. Throws std::runtime_error for a path with a line
  // break, which the entry cannot hold.
  static std::string execValue(const std::filesystem::path& program);

 private:
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

}  // namespace ostrelle
