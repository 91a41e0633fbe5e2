#include "text_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ostrelle {

std::string readTextFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file leaves the stream with failbit set by operator<<; only badbit is an error.
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return bytes.str();
}

}  // namespace ostrelle
