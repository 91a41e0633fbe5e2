#pragma once
// A ghost's shell: its surface images, in which a surface id picks one picture.

#include <string>
#include <vector>

namespace ostrelle {

class Shell {
 public:
  // `path`: the shell folder (<ghost folder>/shell). Lists the files named
  // surface[0-9]*.png (case-sensitive), sorted by full path in code-point order. A missing
  // folder, or one without such files, gives no surfaces. Never throws for the folder.
  explicit Shell(std::string path);

  const std::string& path() const { return path_; }
  const std::vector<std::string>& surfaces() const { return surfaces_; }
  bool empty() const { return surfaces_.empty(); }
  int size() const { return static_cast<int>(surfaces_.size()); }

  // The surface at position `id`; a negative id counts from the end (-1 is the last).
  // Throws std::out_of_range with the id and the number of surfaces beyond either end.
  const std::string& getSurfacePathFromId(int id) const;

 private:
  std::string path_;
  std::vector<std::string> surfaces_;
};

}  // namespace ostrelle
