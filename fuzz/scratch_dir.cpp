/*
 * Makes one temporary folder for the process on the first call and hands out the same path
 * afterwards; the static object's destructor removes it at normal exit.
 */
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "fuzz_target.h"

namespace ostrelle::fuzz {
namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrelle-fuzz-XXXXXX");
    if (!::mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratchDir() {
  static const ScratchDir dir;
  return dir.path();
}

}  // namespace ostrelle::fuzz
