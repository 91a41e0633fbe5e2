/*
 * Packs a ghost folder into a zip and installs such an archive as a new folder under ghosts_ext.
 * Installing reads the archive twice: listArchive() judges the headers before anything is written,
 * then unpack() fills a hidden staging folder, which is checked as a ghost and renamed into place.
 * Packing checks the ghost first and writes under a temporary name that replaces the target at the
 * end. Failures leave through refuse(), which throws with a Japanese and an English text, so
 * cleanup rests on destructors and on the `fail` helper in packGhost().
 */
#include "ghosts/ghost_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "files/text_file.h"
#include "ghosts/ghost_checker.h"

namespace ostrelle {
namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// [[noreturn]] lets callers go on without an else, and lets installGhostArchive() end in a refusal
// instead of a return.
[[noreturn]] void refuse(std::string ja, std::string en) {
  throw GhostArchiveRefused(std::move(ja), std::move(en));
}

// Each pass opens the file anew, since libarchive reads an archive forwards once. The unique_ptr
// frees the reader when a refusal is thrown halfway.
ReadArchive openForReading(const fs::path& file) {
  ReadArchive a(archive_read_new(), archive_read_free);
  if (!a)
    refuse("アーカイブを開けません (メモリ不足)。", "cannot open the archive (out of memory)");
  // What pack writes is a zip; a tar (gzip-compressed or not) made by hand is taken too.
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
    refuse(std::string("ゴーストのアーカイブ (zip か tar) として開けません: ") +
               archive_error_string(a.get()),
           std::string("cannot be opened as a ghost archive (zip or tar): ") +
               archive_error_string(a.get()));
  return a;
}

// An entry's path as its components, or a refusal for a path that could leave the target.
std::vector<std::string> entryComponents(const std::string& path) {
  if (path.empty()) refuse("名前のない項目があります。", "an entry has no name");
  // A backslash anywhere is refused, and so is a colon as second character, which covers drive
  // paths such as "C:/x".
  if (path.front() == '/' || path.find('\\') != std::string::npos ||
      (path.size() >= 2 && path[1] == ':'))
    refuse("絶対パスの項目「" + path + "」があります。",
           "the entry \"" + path + "\" has an absolute path");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound includes size() itself: after the final slash of "luna/" one empty part is read and
  // dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..")
      refuse("フォルダーの外へ出るパス「" + path + "」があります。",
             "the entry \"" + path + "\" leads outside the ghost folder (..)");
    // Empty and "." parts vanish, so "./luna//ghost.yaml" becomes "luna", "ghost.yaml" and two
    // spellings of one path compare equal.
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) refuse("名前のない項目があります。", "an entry has no name");
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from = 0) {
  std::string out;
  for (std::size_t k = from; k < parts.size(); ++k) out += (k > from ? "/" : "") + parts[k];
  return out;
}

// What pass one learns and pass two needs: `root` tells unpack() whether to strip a leading folder
// and gives the installed ghost its name.
struct Listing {
  std::map<std::string, bool> entries;  // normalized path -> is a folder
  std::string root;                     // the folder all entries lie in, or empty
};

// Pass one: every header, nothing written.
Listing listArchive(const fs::path& file, const GhostArchiveLimits& limits) {
  ReadArchive a = openForReading(file);
  Listing listing;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  int status;
  // Any status but ARCHIVE_OK ends the loop, a mere warning too, and after it only ARCHIVE_EOF is
  // accepted.
  while ((status = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname_utf8(entry);
    // The UTF-8 form is null when the stored name cannot be converted; the raw bytes are used
    // then.
    if (!raw) raw = archive_entry_pathname(entry);
    const std::string path = raw ? raw : "";
    // Tested before the entry is added: with a limit of 3, the header that follows three distinct
    // paths is refused.
    if (listing.entries.size() >= limits.max_entries)
      refuse("項目が多すぎます (" + std::to_string(limits.max_entries) + " まで)。",
             "too many entries (at most " + std::to_string(limits.max_entries) + ")");
    // Asked before the type, because a hard link in a tar can look like a plain file by its type.
    if (archive_entry_hardlink(entry))
      refuse("ハードリンク「" + path + "」があります。",
             "the entry \"" + path + "\" is a hard link");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK)
      refuse("シンボリックリンク「" + path + "」があります。",
             "the entry \"" + path + "\" is a symbolic link");
    if (type != AE_IFREG && type != AE_IFDIR)
      refuse("デバイスファイルなど、普通のファイルでない項目「" + path + "」があります。",
             "the entry \"" + path + "\" is a device or special file, not a plain file");
    const std::string normal = joined(entryComponents(path));
    // An entry may come without a declared size, so this refuses early where it can; unpack()
    // counts the real bytes.
    if (archive_entry_size_is_set(entry)) {
      const auto size =
          static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)));
      if (size > limits.max_file_bytes)
        refuse(
            "「" + path + "」は展開すると " + describeSize(limits.max_file_bytes) + " を超えます。",
            "the entry \"" + path + "\" unpacks to more than " +
                describeSize(limits.max_file_bytes));
      total += size;
      if (total > limits.max_total_bytes)
        refuse("展開すると全部で " + describeSize(limits.max_total_bytes) + " を超えます。",
               "the archive unpacks to more than " + describeSize(limits.max_total_bytes));
    }
    // A folder may be listed again, as some tools do, but a second file of the same normalized
    // path is refused.
    if (!listing.entries.emplace(normal, type == AE_IFDIR).second && type != AE_IFDIR)
      refuse("同じ名前「" + normal + "」の項目が二つあります。",
             "the archive holds \"" + normal + "\" twice");
  }
  if (status != ARCHIVE_EOF)
    refuse(std::string("アーカイブが壊れています: ") + archive_error_string(a.get()),
           std::string("the archive is damaged: ") + archive_error_string(a.get()));

  // With ghost.yaml at the top the root stays empty, and entries are unpacked under their full
  // paths.
  if (listing.entries.contains("ghost.yaml")) return listing;
  // Else every entry must lie in one folder that holds ghost.yaml.
  std::optional<std::string> root;
  // "luna" and "luna/ghost.yaml" give the root "luna"; a "readme.txt" beside them turns it into
  // "". It stays "" from then on, because a first component is not empty.
  for (const auto& [path, folder] : listing.entries) {
    const std::string first = path.substr(0, path.find('/'));
    if (root && *root != first) root = "";
    if (!root) root = first;
  }
  if (!root || root->empty() || !listing.entries.contains(*root + "/ghost.yaml"))
    refuse(
        "ghost.yaml が見つかりません。ゴーストのフォルダーを ostrelle-ghost pack "
        "で固めてください。",
        "no ghost.yaml in the archive; pack a ghost folder with ostrelle-ghost pack");
  listing.root = *root;
  return listing;
}

// Twelve characters out of 36, to keep the temporary names of parallel runs apart.
std::string randomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 35);
  std::string out;
  for (int k = 0; k < 12; ++k) out += "0123456789abcdefghijklmnopqrstuvwxyz"[digit(device)];
  return out;
}

// Removes the staging folder unless released.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    if (path_.empty()) return;
    // The error_code form does not throw for a file system error, which matters because this
    // destructor may run while a refusal is already unwinding.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // An empty path is the mark that the folder has moved and nothing is left to remove.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Pass two: the files into `target`, every size bounded as it is written.
void unpack(const fs::path& file, const Listing& listing, const fs::path& target,
            const GhostArchiveLimits& limits) {
  ReadArchive a = openForReading(file);
  archive_entry* entry = nullptr;
  std::uint64_t total = 0;
  int status;
  std::vector<char> buffer(64 * 1024);
  while ((status = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname_utf8(entry);
    if (!raw) raw = archive_entry_pathname(entry);
    std::vector<std::string> parts = entryComponents(raw ? raw : "");
    // With the root "luna", "luna/surface/0.png" goes to "surface/0.png" in the target, and the
    // entry for "luna" itself has nothing left and is skipped.
    std::size_t skip = listing.root.empty() ? 0 : 1;
    if (parts.size() <= skip) continue;
    // The maker's own conversation is no part of the ghost.
    if (parts.size() == skip + 1 && parts.back() == "messages.json") continue;
    const fs::path out = target / joined(parts, skip);
    std::error_code ec;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      fs::create_directories(out, ec);
      if (ec)
        refuse("フォルダーを作れません: " + ec.message(),
               "cannot create a folder: " + ec.message());
      continue;
    }
    // An archive need not list a folder before the files in it, or at all.
    fs::create_directories(out.parent_path(), ec);
    if (ec)
      refuse("フォルダーを作れません: " + ec.message(), "cannot create a folder: " + ec.message());
    // O_EXCL fails if the path already exists, so no entry overwrites another, and O_NOFOLLOW
    // refuses a link as the last component. The mode is fixed: permissions stored in the archive,
    // such as execute bits, are not taken over.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
      refuse("ファイルを書けません: " + std::string(std::strerror(errno)),
             "cannot write a file: " + std::string(std::strerror(errno)));
    std::uint64_t written = 0;
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), buffer.data(), buffer.size())) > 0) {
      written += static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
      // Counts the bytes that really come out, whatever the header declared, and tests before
      // writing, so the chunk that crosses a limit does not reach the disk.
      if (written > limits.max_file_bytes || total > limits.max_total_bytes) {
        ::close(fd);
        refuse(
            "展開すると " + describeSize(limits.max_file_bytes) + " を超えるファイルがあります。",
            "an entry unpacks to more than " + describeSize(limits.max_file_bytes) +
                ", or all of them to more than " + describeSize(limits.max_total_bytes));
      }
      if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        refuse("ファイルを書けません: " + reason, "cannot write a file: " + reason);
      }
    }
    ::close(fd);
    // The read loop ends with 0 at the end of the entry and with a negative number on an error.
    if (n < 0)
      refuse(std::string("アーカイブが壊れています: ") + archive_error_string(a.get()),
             std::string("the archive is damaged: ") + archive_error_string(a.get()));
  }
  if (status != ARCHIVE_EOF)
    refuse(std::string("アーカイブが壊れています: ") + archive_error_string(a.get()),
           std::string("the archive is damaged: ") + archive_error_string(a.get()));
}

// A folder name from `wanted` that cannot be hidden or leave ghosts_ext.
std::string folderName(std::string wanted) {
  // Replacing comes before stripping the dots: "..a/b" becomes "..a_b" and then "a_b".
  for (char& c : wanted)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  // For a name of dots alone the search gives npos, which erases everything, and the name falls
  // back to "ghost".
  wanted.erase(0, wanted.find_first_not_of('.'));
  if (wanted.empty()) wanted = "ghost";
  return wanted;
}

// `folder` with a name of its own: "." or "ルナ/" named as the folder they stand for.
fs::path wholeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path whole = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) whole = folder.lexically_normal();
  // A path that ends in a slash has an empty filename; its parent is the same folder without the
  // slash.
  return whole.filename().empty() ? whole.parent_path() : whole;
}

std::string archiveStem(const fs::path& archive) {
  std::string name = archive.filename().string();
  // Strips the whole known extension, and only if some name remains before it. Other names lose
  // just their last suffix: "luna.tar.gz" becomes "luna.tar".
  for (const std::string_view ext :
       {std::string_view(kGhostArchiveExtension), std::string_view(".zip")})
    if (name.size() > ext.size() && name.ends_with(ext))
      return name.substr(0, name.size() - ext.size());
  return archive.stem().string();
}

}  // namespace

// Uses the same two steps as packGhost() does for the top folder, so the archive's name and the
// folder inside it agree.
std::string ghostArchiveName(const fs::path& folder) {
  const fs::path clean = wholeFolder(folder);
  return folderName(clean.filename().string()) + kGhostArchiveExtension;
}

void packGhost(const fs::path& folder, const fs::path& archive_file) {
  // A ghost that does not load is refused before any file is made.
  const GhostCheck check = checkGhostFolder(folder);
  if (check.builtin)
    refuse("組み込みのゴーストは固められません。ghost.yaml のあるゴーストを指定してください。",
           "a built-in ghost cannot be packed; give a ghost folder with ghost.yaml");
  if (!check.loads()) {
    const GhostFinding& first = check.findings.front();
    refuse("ゴーストが読み込めません: " + describeFinding(first, true),
           "the ghost does not load: " + describeFinding(first, false));
  }
  const fs::path clean = wholeFolder(folder);
  // Entries are stored below this one folder; on installing, it is found again as the listing's
  // root and names the new ghost folder.
  const std::string top = folderName(clean.filename().string());

  // The files to pack, in a stable order.
  std::vector<fs::path> files;
  std::error_code ec;
  // Without the option to follow directory links, a linked folder turns up as an entry and is
  // refused below.
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(folder);
    const std::string name = relative.filename().string();
    // Hidden names are left out at any depth, messages.json only at the top of the ghost.
    if (name.starts_with('.') || (it.depth() == 0 && name == "messages.json")) {
      // Without this the walk would still enter a hidden folder and pack what lies in it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Looks at the link itself; a plain status() would report the file it points to.
    const auto status = it->symlink_status();
    if (fs::is_symlink(status))
      refuse("リンク「" + relative.generic_string() +
                 "」は固められません。ファイルそのものを置いてください。",
             "the link \"" + relative.generic_string() +
                 "\" cannot be packed; put the file itself there");
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
      files.push_back(relative);
      continue;
    }
    refuse("普通のファイルでない「" + relative.generic_string() + "」は固められません。",
           "\"" + relative.generic_string() + "\" is not a plain file and cannot be packed");
  }
  if (ec)
    refuse("フォルダーを読めません: " + ec.message(), "cannot read the folder: " + ec.message());
  // Directory order varies between file systems. Sorted by components, a folder also comes before
  // its contents.
  std::sort(files.begin(), files.end());

  // Lies beside the target, so the final rename stays on one file system and a reader of the
  // target does not meet a half-written archive.
  const fs::path temporary =
      archive_file.string() + ".tmp-" + std::to_string(::getpid()) + "-" + randomSuffix();
  WriteArchive a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (archive_write_open_filename(a.get(), temporary.c_str()) != ARCHIVE_OK)
    refuse(std::string("アーカイブを書けません: ") + archive_error_string(a.get()),
           std::string("cannot write the archive: ") + archive_error_string(a.get()));
  // Closes the writer before removing its file. `reason` is a std::string made by the caller, so
  // it outlives the libarchive message that a.reset() frees. Since refuse() throws, this does not
  // return.
  const auto fail = [&](const std::string& reason) {
    a.reset();
    std::error_code remove_ec;
    fs::remove(temporary, remove_ec);
    refuse("アーカイブを書けません: " + reason, "cannot write the archive: " + reason);
  };
  std::vector<char> buffer(64 * 1024);
  for (const fs::path& relative : files) {
    const fs::path source = folder / relative;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), (top + "/" + relative.generic_string()).c_str());
    const bool is_folder = fs::is_directory(source);
    archive_entry_set_filetype(entry.get(), is_folder ? AE_IFDIR : AE_IFREG);
    // Fixed permissions keep those of the maker's machine out of the archive.
    archive_entry_set_perm(entry.get(), is_folder ? 0755 : 0644);
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0) archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
    // The size goes into the header, which is written before the data.
    if (!is_folder) archive_entry_set_size(entry.get(), st.st_size);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      fail(archive_error_string(a.get()));
    if (is_folder) continue;
    // If the file was replaced by a link since the walk, O_NOFOLLOW makes the open fail.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fail(source.string() + ": " + std::strerror(errno));
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
      if (archive_write_data(a.get(), buffer.data(), static_cast<std::size_t>(n)) != n) {
        ::close(fd);
        fail(archive_error_string(a.get()));
      }
    ::close(fd);
    if (n < 0) fail(source.string() + ": " + std::strerror(errno));
  }
  // Closing writes the zip's central directory, and a full disk may show only here, so the result
  // is checked before the rename.
  if (archive_write_close(a.get()) != ARCHIVE_OK) fail(archive_error_string(a.get()));
  a.reset();
  // Replaces an earlier archive of that name in one step; until here it was untouched.
  fs::rename(temporary, archive_file, ec);
  if (ec) {
    fs::remove(temporary, ec);
    refuse("アーカイブを書けません: " + archive_file.string(),
           "cannot write the archive " + archive_file.string());
  }
}

InstalledGhost installGhostArchive(const fs::path& archive_file, const fs::path& ghosts_ext,
                                   const GhostArchiveLimits& limits) {
  // Runs before any folder is created, so an archive refused here leaves ghosts_ext as it was.
  const Listing listing = listArchive(archive_file, limits);

  std::error_code ec;
  fs::create_directories(ghosts_ext, ec);
  if (ec)
    refuse("ゴーストのフォルダーを作れません: " + ec.message(),
           "cannot create the ghost folder: " + ec.message());
  // Hidden while it is unpacked and checked: the ghost menu skips folders beginning with a dot.
  Staging staging(ghosts_ext / (".install-" + randomSuffix()));
  if (::mkdir(staging.path().c_str(), 0755) != 0)
    refuse("ゴーストのフォルダーに書けません: " + std::string(std::strerror(errno)),
           "cannot write in the ghost folder: " + std::string(std::strerror(errno)));
  // A refusal from here on is cleaned up by `staging`, with the files already unpacked.
  unpack(archive_file, listing, staging.path(), limits);

  // Checks what actually arrived on disk, before the folder gets a name the ghost menu shows.
  const GhostCheck check = checkGhostFolder(staging.path());
  if (!check.loads()) {
    const GhostFinding& first = check.findings.front();
    refuse("中のゴーストが読み込めません: " + describeFinding(first, true),
           "the ghost inside does not load: " + describeFinding(first, false));
  }

  // Without a root folder the archive's file name serves; both come from outside and go through
  // folderName().
  const std::string base =
      folderName(listing.root.empty() ? archiveStem(archive_file) : listing.root);
  for (int n = 1; n < 10000; ++n) {
    // For "luna" the names tried are "luna", "luna-2", "luna-3" and so on up to "luna-9999".
    const fs::path target = ghosts_ext / (n == 1 ? base : base + "-" + std::to_string(n));
    // Never over anything: renameat2 refuses an existing target, an empty folder too.
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
        0) {
      // The folder now lives under its final name, so the destructor must have nothing left to
      // remove.
      staging.release();
      return {target, check.name};
    }
    // Only a taken name leads to the next try; another error would not go away with a different
    // number.
    if (errno != EEXIST)
      refuse("ゴーストを置けません: " + std::string(std::strerror(errno)),
             "cannot put the ghost in place: " + std::string(std::strerror(errno)));
  }
  refuse("空いているフォルダー名が見つかりません。", "no free folder name for the ghost");
}

}  // namespace ostrelle
