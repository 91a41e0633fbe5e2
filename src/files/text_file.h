#pragma once
// Whole-file text reading, shared by the ghosts and the host.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

namespace ostrelle {

// A file larger than the bound its reader sets.
class FileTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Something other than a regular file where a file is read (a folder, a FIFO, a device).
class NotRegularFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of `file`, which must be a regular file (after following links); anything else
// throws NotRegularFileError ("cannot read <file>: a FIFO, not a regular file") without
// waiting on it. Throws std::runtime_error naming the file and the reason when it
// cannot be opened or read, and FileTooLargeError ("<file>: the file is larger than 1 MiB")
// when it holds more than `limit` bytes; such a file is never read beyond the bound.
std::string readTextFile(const std::filesystem::path& file,
                         std::size_t limit = std::numeric_limits<std::size_t>::max());

// `bytes` for people: "1 MiB", "64 KiB", "100 bytes".
std::string describeSize(std::size_t bytes);

}  // namespace ostrelle
