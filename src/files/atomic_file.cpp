/*
 * Replaces a file by writing a sibling under a temporary name and renaming it over the target, so
 * whoever opens the target finds the old bytes or the new ones, not a mixture. The order matters:
 * the content is flushed before the rename, the folder after it. Temporary names carry the
 * writer's pid, which lets a later write to the same target tell the leftovers of ended processes
 * from writes still running.
 */
#include "files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ostrelle {
namespace {

namespace fs = std::filesystem;

std::runtime_error failure(const fs::path& target, const char* step, int error) {
  return std::runtime_error("cannot write " + target.string() + " (" + step +
                            "): " + std::strerror(error));
}

std::string temporaryPrefix(const fs::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

fs::path folderOf(const fs::path& target) {
  return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

// A run of ASCII digits as a number, or nothing.
std::optional<long long> digits(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts a leading minus, so that is refused here; trailing characters or a value
  // too large for long long also give nothing.
  if (text.empty() || text.front() == '-' || error != std::errc() ||
      end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// The writer's pid of a temporary file name "<prefix><pid>-<n>", or nothing for any other.
std::optional<pid_t> writerOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !digits(name.substr(dash + 1))) return std::nullopt;
  // For the target "a.txt", the name ".a.txt.tmp-4711-3" is by now "4711-3", and the part before
  // the dash gives pid 4711.
  const auto pid = digits(name.substr(0, dash));
  // Pid 0 would make kill address the caller's process group, and a number that pid_t cannot hold
  // would turn into some other pid.
  if (!pid || *pid <= 0 || *pid != static_cast<pid_t>(*pid)) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

bool processEnded(pid_t pid) {
  // Signal 0 delivers nothing, it just checks. EPERM means that the process exists but belongs to
  // another user, so ESRCH alone counts as ended.
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace

void removeStaleTemporaries(const fs::path& target) {
  const std::string prefix = temporaryPrefix(target);
  const pid_t self = ::getpid();
  std::error_code ec;
  for (fs::directory_iterator it(folderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<pid_t> writer = writerOf(name, prefix);
    // A file with our own pid may be another thread's write in progress.
    if (!writer || *writer == self || !processEnded(*writer)) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec)) continue;
    ::unlink(it->path().c_str());
  }
}

void createPrivateFolders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return;
  // Parents come first because mkdir makes a single level; the root is its own parent, which ends
  // the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    createPrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  const int error = errno;
  if (error == EEXIST && fs::is_directory(folder, ec)) return;  // made by another meanwhile
  throw std::runtime_error("cannot create the folder " + folder.string() + ": " +
                           std::strerror(error));
}

void writeFileAtomically(const fs::path& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  removeStaleTemporaries(target);
  const fs::path directory = folderOf(target);
  // A name taken already is another write's of this process, or was left by an ended
  // process that had this pid: the next number is free.
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
    temporary = directory / (temporaryPrefix(target) + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw failure(target, "create", errno);
  // The callers pass errno as an argument, so it is read before close and unlink can change it.
  auto give_up = [&](const char* step, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(target, step, error);
  };

  // Keep the permission bits of the file being replaced.
  struct stat existing {};
  // If the target does not exist yet, stat fails and the new file keeps the 0600 it was created
  // with.
  if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
    throw give_up("chmod", errno);

  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw give_up("write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Without this, a crash soon after the rename could leave the target's name on content that
  // never reached the disk.
  if (::fsync(fd) != 0) throw give_up("flush", errno);
  // give_up is not used from here on: it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw failure(target, "close", error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw failure(target, "rename", error);
  }
  // Make the rename itself durable; a failure here leaves the new content in place.
  const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

}  // namespace ostrelle
