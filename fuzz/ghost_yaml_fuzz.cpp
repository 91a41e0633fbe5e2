// An external ghost's ghost.yaml on any contents: the ghost loads or fails with
// GhostLoadError, and a loaded ghost answers every event without failing.

#include <fstream>

#include "fuzz_target.h"
#include "ghosts_ext_models/default.h"

using ExternalGhost = ostrelle::ghosts_ext_models::default_::Ghost;

namespace {

void writeFile(const std::filesystem::path& file, std::string_view contents) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out.flush()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = ostrelle::fuzz::scratchDir();
  writeFile(folder / "prompt_template.txt", "あなたはミントです。\n");
  writeFile(folder / "ghost.yaml", ostrelle::fuzz::bytes(data, size));
  try {
    const ExternalGhost ghost(folder.string());
    ghost.Base();
    ghost.OnBoot();
    ghost.OnClicked();
    ghost.OnInterval();
    ghost.OnClose();
  } catch (const ostrelle::GhostLoadError&) {
  }
  return 0;
}
