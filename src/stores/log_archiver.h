#pragma once
// Setting a conversation log aside when its conversation ends, without reading it: on the
// main thread the log is only renamed beside itself (one step, whatever its size); a worker
// then moves it into the history, or removes it when the conversation's full record already
// holds it. Both steps can be repeated after a crash at any point: a log the history
// already holds, byte for byte, is never kept twice.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrelle {

class LogArchiver {
 public:
  // `root`: the history folder (history/<ghost folder name>/...).
  explicit LogArchiver(std::filesystem::path root) : root_(std::move(root)) {}

  // Kept in the history as it is, or dropped because the record holds every message of it.
  enum class Fate { Keep, Recorded };

  // Renames `log` to a pending name beside it that carries its fate and the time that names
  // it in the history (`when`, else the time it was last written); returns that file, or
  // nothing when there is no log. Never reads the log. Throws std::runtime_error naming the
  // log and the reason.
  std::optional<std::filesystem::path> setAside(const std::filesystem::path& log, Fate fate,
                                                std::optional<std::time_t> when = {}) const;
  // Ends a pending file of `ghost_folder`: Keep moves it into the history as <time>.json
  // (copied in one step when a rename cannot do it), unless a conversation of the same bytes
  // is there already; Recorded removes it. `leaving` (if set) first hears the pending file:
  // its messages leave the conversation for good. Returns the history file, if one holds it.
  // Throws std::runtime_error naming the file and the reason; the pending file then stays
  // for a later try.
  std::optional<std::filesystem::path> finish(
      const std::filesystem::path& pending, const std::string& ghost_folder,
      const std::function<void(const std::filesystem::path&, Fate)>& leaving = {}) const;

  // The pending files beside `log`, oldest first (a crash leaves them for the next start).
  static std::vector<std::filesystem::path> pending(const std::filesystem::path& log);
  // The fate a pending name carries.
  static std::optional<Fate> fateOf(const std::filesystem::path& pending);

 private:
  std::filesystem::path root_;
};

}  // namespace ostrelle
