/*
 * Takes a finished conversation log out of use in two steps that are joined by a file name alone.
 * setAside renames the log to a hidden name beside it that spells out its fate and a time; pending
 * finds such names again, fateOf reads the fate back, and finish removes the file or moves it into
 * the history. No other state passes between the steps, so the spelling that setAside writes and
 * the other three methods read must change together. The pending file disappears as the last act
 * of finish, which lets an interrupted run be repeated.
 */
#include "stores/log_archiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.h"
#include "stores/conversation_archive.h"

namespace ostrelle {

namespace fs = std::filesystem;

namespace {

// With these markers a log messages.json that is to be kept becomes .messages.json.keep- followed
// by the time. The closing hyphen matters: pending looks for it to find where the time starts.
constexpr std::string_view kKeep = ".keep-";
constexpr std::string_view kRecorded = ".recorded-";

std::string prefixOf(const fs::path& log) {
  return "." + log.filename().string();
}

std::runtime_error failure(const std::string& what, const fs::path& file,
                           const std::error_code& ec) {
  return std::runtime_error("cannot " + what + " " + file.string() + ": " + ec.message());
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  if (!left || !right) return false;
  std::array<char, 1 << 16> x{}, y{};
  // A short last read still reports its byte count and the read after it reports 0, which ends the
  // loop. Two files of 70000 bytes compare 65536, then 4464, then 0 bytes; two empty files are
  // equal at once.
  for (;;) {
    left.read(x.data(), x.size());
    right.read(y.data(), y.size());
    if (left.gcount() != right.gcount()) return false;
    if (left.gcount() == 0) return true;
    if (!std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
}

// A conversation in `folder` with the bytes of `file`, if any.
std::optional<fs::path> alreadyKept(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& kept = it->path();
    // The temporary files of copyInOneStep end in .tmp-, a process number and -0, and start with a
    // dot, so a half copy is never taken for a kept conversation.
    if (kept.extension() != ".json" || kept.filename().string().starts_with(".")) continue;
    std::error_code size_ec;
    // The sizes are compared first, so bytes are read only from files that can still match.
    if (fs::file_size(kept, size_ec) == size && !size_ec && sameBytes(kept, file)) return kept;
  }
  return std::nullopt;
}

// Makes `target` a copy of `source` in one step: a crash leaves no half copy under its name.
void copyInOneStep(const fs::path& source, const fs::path& target) {
  // The temporary file lies in the target's own folder so that the rename below stays within one
  // file system.
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                                     std::to_string(::getpid()) + "-0");
  std::error_code ec;
  // copy_file without options refuses an existing target, so a leftover of the same name has to go
  // first.
  fs::remove(temporary, ec);
  if (!fs::copy_file(source, temporary, ec) || ec) {
    fs::remove(temporary, ec);
    throw failure("copy into", target, ec);
  }
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
  // The flush comes before the rename: the other way round, a power loss could leave the final
  // name on data that never reached the disk.
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    // A second error code preserves the reason of the failed rename for the message.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw failure("move into", target, ec);
  }
}

}  // namespace

std::optional<fs::path> LogArchiver::setAside(const fs::path& log, Fate fate,
                                              std::optional<std::time_t> named) const {
  std::error_code ec;
  // Reading the time doubles as the test for whether there is a log, so it happens even when the
  // caller names a time.
  const auto written = fs::last_write_time(log, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    throw failure("set aside", log, ec);
  }
  const std::time_t when = named.value_or(
      std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written)));
  const std::string base = prefixOf(log) + std::string(fate == Fate::Keep ? kKeep : kRecorded) +
                           ConversationArchive::nameFor(when);
  fs::path pending = log.parent_path() / base;
  // rename silently replaces an existing file on POSIX, so a taken name gets -2, -3 and so on.
  for (int n = 2; fs::exists(pending, ec); ++n)
    pending = log.parent_path() / (base + "-" + std::to_string(n));
  fs::rename(log, pending, ec);
  if (ec) throw failure("set aside", log, ec);
  return pending;
}

std::optional<LogArchiver::Fate> LogArchiver::fateOf(const fs::path& pending) {
  const std::string name = pending.filename().string();
  if (name.find(kKeep) != std::string::npos) return Fate::Keep;
  if (name.find(kRecorded) != std::string::npos) return Fate::Recorded;
  return std::nullopt;
}

std::vector<fs::path> LogArchiver::pending(const fs::path& log) {
  std::vector<fs::path> found;
  const std::string keep = prefixOf(log) + std::string(kKeep);
  const std::string recorded = prefixOf(log) + std::string(kRecorded);
  std::error_code ec;
  for (fs::directory_iterator it(log.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(keep) || name.starts_with(recorded)) found.push_back(it->path());
  }
  // Compares what follows the first hyphen, so that kept and recorded files mix by time instead of
  // grouping by marker. This needs a log name without a hyphen of its own.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    const auto stamp = [](const fs::path& p) {
      const std::string name = p.filename().string();
      return name.substr(name.find('-') + 1);
    };
    return stamp(a) < stamp(b);
  });
  return found;
}

std::optional<fs::path> LogArchiver::finish(
    const fs::path& pending, const std::string& ghost_folder,
    const std::function<void(const fs::path&, Fate)>& leaving) const {
  const std::optional<Fate> fate = fateOf(pending);
  if (!fate) throw std::runtime_error(pending.string() + " is no log set aside");
  // Runs before the file is touched, so an exception from the callback leaves it pending. A later
  // try calls the callback again for the same file, which it must be able to bear.
  if (leaving) leaving(pending, *fate);
  std::error_code ec;
  if (*fate == Fate::Recorded) {
    fs::remove(pending, ec);
    if (ec) throw failure("remove", pending, ec);
    return std::nullopt;
  }
  const fs::path folder = root_ / ghost_folder;
  createPrivateFolders(folder);
  // Covers a run that stopped after the copy was in place but before the pending file was removed:
  // the copy is found here and just the removal is left to do.
  if (std::optional<fs::path> kept = alreadyKept(folder, pending)) {
    fs::remove(pending, ec);
    if (ec) throw failure("remove", pending, ec);
    return kept;
  }
  const std::string name = pending.filename().string();
  // Takes 20 characters after the marker, so a counter that setAside put beyond them does not
  // reach the history name; the loop below counts afresh within the history folder.
  const std::string stamp = name.substr(name.find(kKeep) + kKeep.size(), 20);
  fs::path target = folder / (stamp + ".json");
  for (int n = 2; fs::exists(target, ec); ++n)
    target = folder / (stamp + "-" + std::to_string(n) + ".json");
  // A rename cannot cross file systems; that failure, like any other here, leads to the copy.
  fs::rename(pending, target, ec);
  if (!ec) return target;
  copyInOneStep(pending, target);
  fs::remove(pending, ec);
  if (ec) throw failure("remove", pending, ec);
  return target;
}

}  // namespace ostrelle
