#pragma once
// Sharing a ghost: packing its folder into a zip archive (NAME.ostrelle-ghost) and installing
// such an archive into the user's ghost folder. An archive from someone else is untrusted:
// it is checked whole before anything is written, unpacked into a hidden folder with bounds
// on every size, checked again as a ghost, and only then put in place under a fresh name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrelle {

inline constexpr const char* kGhostArchiveExtension = ".ostrelle-ghost";

// An archive refused, with the reason in Japanese and in English. Nothing was left behind.
class GhostArchiveRefused : public std::runtime_error {
 public:
  GhostArchiveRefused(std::string ja, std::string en)
      : std::runtime_error(en), ja_(std::move(ja)) {}
  const std::string& ja() const { return ja_; }

 private:
  std::string ja_;
};

// Bounds on what an archive may hold, far above any real ghost.
struct GhostArchiveLimits {
  std::size_t max_entries = 1000;
  std::uint64_t max_file_bytes = 64ull << 20;    // one file, unpacked
  std::uint64_t max_total_bytes = 256ull << 20;  // all files, unpacked
};

// Packs the ghost folder `folder` into `archive` (a zip, its entries under the folder's
// name). Leaves out the conversation log and hidden files. Refuses (GhostArchiveRefused) a
// folder whose ghost does not load, or that holds a link or anything but files and folders;
// writes through a temporary file, so a failure leaves no archive.
void packGhost(const std::filesystem::path& folder, const std::filesystem::path& archive);

// The archive's file name for the ghost folder `folder`: "<folder name>.ostrelle-ghost".
std::string ghostArchiveName(const std::filesystem::path& folder);

struct InstalledGhost {
  std::filesystem::path folder;  // the new ghost folder, inside ghosts_ext
  std::string name;              // its display name
};

// Installs the ghost in `archive` as a new folder of `ghosts_ext`, named after the archive's
// folder (or the archive's file name), with "-2", "-3", ... when that name is taken: never
// over an existing ghost. Takes a zip (what packGhost writes) or a tar, gzip-compressed or
// not. Refuses, leaving nothing behind, an archive that is neither, holds
// a path leaving its folder, an absolute path, a link, a device file or anything but files
// and folders, the same path twice, more entries or bytes than `limits`, or a ghost that
// does not load.
InstalledGhost installGhostArchive(const std::filesystem::path& archive,
                                   const std::filesystem::path& ghosts_ext,
                                   const GhostArchiveLimits& limits = {});

}  // namespace ostrelle
