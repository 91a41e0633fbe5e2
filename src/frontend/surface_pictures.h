#pragma once
// Reads the character's surface pictures. A picture that cannot be read (truncated, not a
// PNG, gone) is told to the user once per file, naming the ghost and the file, and the
// ghost's default picture (surface 0; else its first picture that reads) stands in for it,
// so the character never turns invisible. When no picture of the shell reads, a drawn
// stand-in keeps the character visible and reachable.

#include <QImage>
#include <set>
#include <string>

#include "frontend/tell_user.h"

class QObject;

namespace ostrelle {

class Shell;

struct SurfacePicture {
  std::string path;  // the file shown; empty for the drawn stand-in
  QImage image;      // never null
};

class SurfacePictures {
 public:
  // Reports go to `tellUser` from the event loop (never from inside the caller), while
  // `context` lives.
  SurfacePictures(TellUser tellUser, QObject* context);

  // The picture to show for `path` of `shell`, the shell of the ghost named `ghost_name`.
  SurfacePicture load(const std::string& path, const Shell& shell, const std::string& ghost_name);

  // The stand-in drawn when no picture of the shell can be read.
  static QImage standIn();

 private:
  void report(const std::string& text);

  TellUser tellUser_;
  QObject* context_;
  std::set<std::string> reported_;  // files already told about
};

}  // namespace ostrelle
