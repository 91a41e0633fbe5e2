/*
 * Scans the shell folder once, in the constructor, into a sorted list of paths, which later
 * lookups index by position, not by the number in the file name.
 */
#include "ghosts/shell.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace ostrelle {
namespace {

// surface[0-9]*.png, case-sensitive.
bool isSurfaceName(std::string_view name) {
  constexpr std::string_view prefix = "surface", suffix = ".png";
  // At least 12 characters, as in "surface0.png"; this also keeps the index below in range.
  if (name.size() < prefix.size() + 1 + suffix.size()) return false;
  return name.starts_with(prefix) && name[prefix.size()] >= '0' && name[prefix.size()] <= '9' &&
         name.ends_with(suffix);
}

}  // namespace

Shell::Shell(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Separate from `ec`, so an entry whose type can't be read is skipped without ending the scan.
    std::error_code kind_ec;
    if (isSurfaceName(name) && it->is_regular_file(kind_ec))
      surfaces_.push_back(it->path().string());
  }
  // std::string compares bytes as unsigned values: UTF-8 byte order is code-point order.
  std::sort(surfaces_.begin(), surfaces_.end());
}

const std::string& Shell::getSurfacePathFromId(int id) const {
  // With 7 surfaces, -1 gives index 6 and -7 index 0; with none, every id throws.
  const int count = size();
  if (id >= count || id < -count)
    throw std::out_of_range("surface id " + std::to_string(id) + " is outside the shell " + path_ +
                            ", which has " + std::to_string(count) + " surface(s)");
  return surfaces_[static_cast<std::size_t>(id < 0 ? id + count : id)];
}

}  // namespace ostrelle
