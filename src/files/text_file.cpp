#include "files/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrelle {

namespace {

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

std::string describeSize(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string readTextFile(const std::filesystem::path& file, std::size_t limit) {
  auto failure = [&](int error) {
    return std::runtime_error("cannot read " + file.string() + ": " + std::strerror(error));
  };
  auto too_large = [&] {
    return FileTooLargeError(file.string() + ": the file is larger than " + describeSize(limit));
  };
  // Only a regular file is read: a FIFO would hold the open (or the read) for ever, a device
  // can be endless. The open itself must not wait, so the kind is checked once it is open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw failure(error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw NotRegularFileError("cannot read " + file.string() + ": " + kindOf(info.st_mode) +
                              ", not a regular file");
  }
  if (static_cast<unsigned long long>(info.st_size) > limit) {
    ::close(fd);
    throw too_large();
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;  // e.g. EISDIR for a folder
      ::close(fd);
      throw failure(error);
    }
    // The size seen at the start may have grown since, and a pipe has none.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) {
      ::close(fd);
      throw too_large();
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace ostrelle
