#include "tokenizer/load.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "tokenizer/base64.h"
#include "tokenizer/errors.h"
#include "tokenizer/huge_page_allocator.h"
#include "tokenizer/unicode_text.h"

namespace ostrelle::tokenizer {
namespace fs = std::filesystem;
namespace {

// ---- HTTP ----------------------------------------------------------------------------------

constexpr long kConnectTimeoutSeconds = 30;
// The largest file a pinned digest can stand for: every published rank file is well below
// (cl100k_base's, the largest, is 1.7 MB). A cache entry above it is not read.
constexpr std::size_t kMaxPinnedFileBytes = 8 * 1024 * 1024;
constexpr long kTransferTimeoutSeconds = 300;

bool is_http_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

[[noreturn]] void raise_no_blob_storage(std::string_view address, std::string_view action) {
  throw MissingComponentError("the optional blob-storage support is not installed, so '" +
                              std::string(address) + "' cannot be " + std::string(action) +
                              " (only http:// and https:// addresses can be read)");
}

// The HTTP client library, loaded at the first download: linked in, it and the libraries it
// needs would take most of the start-up of a program that only reads its cache.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

template <class F>
void bind_symbol(void* library, F& function, const char* name) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (function == nullptr) throw HttpError(std::string("the HTTP client library has no ") + name);
}

const Curl& curl() {
  static const Curl api = [] {
    // Never closed: handles may be in use on other threads until the process ends.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      throw HttpError(std::string("the HTTP client library libcurl.so.4 cannot be loaded: ") +
                      (why != nullptr ? why : "unknown error"));
    }
    Curl c{};
    bind_symbol(library, c.global_init, "curl_global_init");
    bind_symbol(library, c.easy_init, "curl_easy_init");
    bind_symbol(library, c.easy_setopt, "curl_easy_setopt");
    bind_symbol(library, c.easy_perform, "curl_easy_perform");
    bind_symbol(library, c.easy_getinfo, "curl_easy_getinfo");
    bind_symbol(library, c.easy_cleanup, "curl_easy_cleanup");
    bind_symbol(library, c.easy_strerror, "curl_easy_strerror");
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpError("the HTTP client could not be initialised");
    return c;
  }();
  return api;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlCleanup {
  void operator()(CURL* h) const { curl().easy_cleanup(h); }
};

// Redirects keep to the address's own protocol or a safer one: from https:// only to https://,
// so that no one on the network path can answer for a secure address with a file of their own.
const char* allowed_redirect_protocols(std::string_view url) {
  return url.starts_with("https://") ? "https" : "http,https";
}

std::mutex& ca_file_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::string& ca_file_override() {
  static auto* path = new std::string;
  return *path;
}

std::string http_get(const std::string& url) {
  const Curl& api = curl();
  std::unique_ptr<CURL, CurlCleanup> handle(api.easy_init());
  if (!handle) throw HttpError("the HTTP client could not be initialised");
  CURL* h = handle.get();
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  api.easy_setopt(h, CURLOPT_URL, url.c_str());
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, allowed_redirect_protocols(url));
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lock(ca_file_mutex());
    if (!ca_file_override().empty()) api.easy_setopt(h, CURLOPT_CAINFO, ca_file_override().c_str());
  }
  api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  api.easy_setopt(h, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // safe on any thread
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = api.easy_perform(h);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && url.starts_with("https://")) {
    char* target = nullptr;
    api.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
    const std::string to = target != nullptr && url != target ? std::string(target)
                                                              : "an address that is not https://";
    throw HttpError("refused to follow a redirect from a secure https:// address to " + to +
                    " (GET " + url + ")");
  }
  if (rc != CURLE_OK) {
    const std::string message = error[0] ? error : api.easy_strerror(rc);
    throw HttpError(message + " (GET " + url + ")");
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are followed above, so anything but success here (a redirect without a target
  // included) is a failure whose body must not be taken, and cached, as the file.
  if (status < 200 || status >= 300)
    throw HttpError("HTTP status " + std::to_string(status) + " for GET " + url);
  return body;
}

// ---- Files of the download cache -----------------------------------------------------------

[[noreturn]] void raise_file_error(const std::string& what, const fs::path& path, int err) {
  throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// Only a regular file is read, and at most `limit` bytes of it: an entry that is a FIFO
// would hold the first token count for ever, one linked to a device could be endless. The
// open does not wait; the kind is checked on what was opened.
LargeBytes read_whole_file(const fs::path& path,
                           std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) raise_file_error("cannot read download cache entry", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    raise_file_error("cannot read download cache entry", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    raise_file_error("download cache entry is not a regular file", path,
                     S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    raise_file_error("download cache entry is larger than the expected file", path, EFBIG);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Read in place into the size the file has; what a file that grew meanwhile has more is
  // appended from a buffer, up to the bound.
  LargeBytes bytes;
  if (st.st_size > 0) bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t size = 0;
  char buffer[1 << 12];
  for (;;) {
    const bool inPlace = size < bytes.size();
    char* to = inPlace ? bytes.data() + size : buffer;
    const ssize_t n = ::read(fd, to, inPlace ? bytes.size() - size : sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      raise_file_error("cannot read download cache entry", path, err);
    }
    if (!inPlace) {
      if (static_cast<std::size_t>(n) > limit - size) {
        ::close(fd);
        raise_file_error("download cache entry is larger than the expected file", path, EFBIG);
      }
      bytes.resize(size);
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(size);
  return bytes;
}

// Writes `bytes` to a new file at `path`; on failure nothing is left at `path`.
void write_new_file(const fs::path& path, std::string_view bytes) {
  // Readable by the user alone: what the user's programs fetched is nobody else's business.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) raise_file_error("cannot write download cache entry", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      raise_file_error("cannot write download cache entry", path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    raise_file_error("cannot write download cache entry", path, err);
  }
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string digest_hex(std::string_view bytes, const EVP_MD* kind, const char* name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1)
    throw std::runtime_error(std::string(name) + " digest failed");
  return hex(digest, length);
}

// RFC 4122 version 4, lowercase with hyphens.
std::string random_uuid4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    throw std::runtime_error("no random bytes for a temporary file name");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex(&b[i], 1);
  }
  return out;
}

// ---- Rank file parsing ---------------------------------------------------------------------

bool is_field_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The plain form of a rank file line, "<token> <rank>" and a line feed (or the end), as every
// shipped file has it: where the token and the rank end, the token's end found eight bytes at
// a time. False for any other form, which the general reading then takes.
bool plain_line(const char* p, const char* end, const char*& token_end, const char*& rank_end) {
  if constexpr (std::endian::native != std::endian::little) return false;
  const char* s = p;
  bool found = false;
  for (; s + 8 <= end; s += 8) {
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    // The lowest byte below 0x21 sets its top bit here; bytes before it set none.
    const std::uint64_t low = (w - 0x2121212121212121ull) & ~w & 0x8080808080808080ull;
    if (low != 0) {
      s += std::countr_zero(low) / 8;
      found = true;
      break;
    }
  }
  if (!found) {
    while (s<end&& static_cast<unsigned char>(*s)> 0x20) ++s;
  }
  if (s == p || s == end || *s != ' ') return false;
  const char* d = s + 1;
  while (d < end && *d >= '0' && *d <= '9') ++d;
  if (d == s + 1 || (d < end && *d != '\n')) return false;
  token_end = s;
  rank_end = d;
  return true;
}

[[noreturn]] void raise_bad_line(std::size_t line, const std::string& why) {
  throw ValueError("invalid rank file line " + std::to_string(line) + ": " + why);
}

// ---- Data-gym byte mapping -----------------------------------------------------------------

// Printable bytes stand for themselves and come first in rank order; the other 68 bytes follow
// in ascending order and stand for U+0100 upward.
struct DataGymMapping {
  std::array<unsigned char, 256> rank_to_byte{};
  std::array<std::int16_t, 0x144> char_to_byte{};  // -1: not a data-gym character

  DataGymMapping() {
    char_to_byte.fill(-1);
    auto printable = [](int b) {
      return (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
    };
    int rank = 0;
    for (int b = 0; b < 256; ++b)
      if (printable(b)) {
        rank_to_byte[rank++] = static_cast<unsigned char>(b);
        char_to_byte[b] = static_cast<std::int16_t>(b);
      }
    int next = 0x100;
    for (int b = 0; b < 256; ++b)
      if (!printable(b)) {
        rank_to_byte[rank++] = static_cast<unsigned char>(b);
        char_to_byte[next++] = static_cast<std::int16_t>(b);
      }
  }
};

const DataGymMapping& data_gym_mapping() {
  static const DataGymMapping mapping;
  return mapping;
}

// Reads one code point of well-formed UTF-8 at `i` and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = b0 < 0x80 ? 0 : b0 < 0xE0 ? 1 : b0 < 0xF0 ? 2 : 3;
  char32_t c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  ++i;
  for (int k = 0; k < extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return c;
}

// White space as the text splitter of data-gym lines sees it.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The bytes that a token text in data-gym characters stands for.
std::string data_gym_bytes(std::string_view text, std::string_view where) {
  const auto& mapping = data_gym_mapping();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = next_code_point(text, i);
    if (c >= mapping.char_to_byte.size() || mapping.char_to_byte[c] < 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
      throw ValueError(std::string(where) + ": character " + buf +
                       " is not a data-gym byte character");
    }
    out += static_cast<char>(mapping.char_to_byte[c]);
  }
  return out;
}

// Splits a merge line at white space into its fields.
std::vector<std::string_view> split_unicode_space(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0, start = 0;
  bool in_field = false;
  while (i < line.size()) {
    const std::size_t at = i;
    const bool space = is_unicode_space(next_code_point(line, i));
    if (space && in_field) fields.push_back(line.substr(start, at - start));
    if (!space && !in_field) start = at;
    in_field = !space;
  }
  if (in_field) fields.push_back(line.substr(start));
  return fields;
}

// One line on standard error per kind of trouble with the download cache, for the process.
void note_once(std::atomic<bool>& said, const std::string& line) {
  if (!said.exchange(true)) std::fprintf(stderr, "tokenizer: %s\n", line.c_str());
}

std::atomic<bool> said_unsafe_default{false};
std::atomic<bool> said_cache_unreadable{false};
std::atomic<bool> said_cache_unwritable{false};

// A folder that is the user's own and that no one else may write to, not a link to one. A
// missing folder counts: it will be made the user's own.
bool own_private_folder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// The user's own cache folder: $XDG_CACHE_HOME, else ~/.cache; "" when neither is known.
fs::path user_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "data-gym-cache";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "data-gym-cache";
  return {};
}

fs::path shared_default_cache_dir() {
  return fs::temp_directory_path() / "data-gym-cache";
}

// "data-gym-cache" in the temporary folder, which everyone on the machine shares: another
// user who made that folder first could feed every user's token counts. Unless the folder
// is this user's own and closed to others, the user's own cache folder serves instead.
fs::path default_cache_dir() {
  const fs::path shared = shared_default_cache_dir();
  if (own_private_folder(shared)) return shared;
  const fs::path own = user_cache_dir();
  note_once(said_unsafe_default,
            shared.string() + " is not a folder of this user's alone; the download cache is " +
                (own.empty() ? std::string("off") : own.string()) + " instead");
  return own;
}

}  // namespace

std::string read_file(std::string_view blobpath) {
  if (!is_http_address(blobpath)) raise_no_blob_storage(blobpath, "read");
  return http_get(std::string(blobpath));
}

std::string download_cache_dir() {
  if (const char* dir = std::getenv("TIKTOKEN_CACHE_DIR")) return dir;
  if (const char* dir = std::getenv("DATA_GYM_CACHE_DIR")) return dir;
  return default_cache_dir().string();
}

std::string cache_entry_name(std::string_view blobpath) {
  return digest_hex(blobpath, EVP_sha1(), "SHA-1");
}

std::string sha256_hex(std::string_view bytes) {
  return digest_hex(bytes, EVP_sha256(), "SHA-256");
}

namespace {

std::mutex& shipped_dir_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

fs::path& shipped_dir() {
  static auto* dir = new fs::path;
  return *dir;
}

// The cache entry's bytes, or nothing when there is no entry. An entry whose digest is not
// the expected one (cut short, damaged) is removed, so that it is fetched again.
// An entry that cannot be read (no regular file, larger than the pinned file, unreadable)
// counts as none, with a line on standard error once.
std::optional<LargeBytes> cached_copy(const fs::path& entry, std::string_view expected_sha256) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(entry, ec))) return std::nullopt;
  LargeBytes bytes;
  try {
    bytes = read_whole_file(entry, expected_sha256.empty() ? std::numeric_limits<std::size_t>::max()
                                                           : kMaxPinnedFileBytes);
  } catch (const fs::filesystem_error& e) {
    note_once(said_cache_unreadable, std::string(e.what()) + "; the download cache is passed over");
    return std::nullopt;
  }
  if (expected_sha256.empty() || sha256_hex(bytes) == expected_sha256) return bytes;
  fs::remove(entry, ec);
  return std::nullopt;
}

// The shipped copy of the address's file, if the program ships one and it has the expected
// digest. A shipped copy that does not match is passed over with a note on standard error.
std::optional<LargeBytes> shipped_copy(std::string_view blobpath,
                                       std::string_view expected_sha256) {
  if (expected_sha256.empty()) return std::nullopt;
  const fs::path dir = shipped_rank_file_dir();
  if (dir.empty()) return std::nullopt;
  const fs::path file = dir / fs::path(std::string(blobpath)).filename();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  LargeBytes bytes;
  try {
    bytes = read_whole_file(file);
  } catch (const fs::filesystem_error&) {
    std::fprintf(stderr, "tokenizer: cannot read the shipped rank file %s; downloading %.*s\n",
                 file.c_str(), static_cast<int>(blobpath.size()), blobpath.data());
    return std::nullopt;
  }
  if (sha256_hex(bytes) != expected_sha256) {
    std::fprintf(stderr,
                 "tokenizer: the shipped rank file %s does not have its pinned SHA-256; "
                 "downloading %.*s\n",
                 file.c_str(), static_cast<int>(blobpath.size()), blobpath.data());
    return std::nullopt;
  }
  return bytes;
}

// The address's file from the network; with an expected digest, a file without it fails.
LargeBytes download(std::string_view blobpath, std::string_view expected_sha256) {
  const std::string bytes = read_file(blobpath);
  if (!expected_sha256.empty()) {
    const std::string got = sha256_hex(bytes);
    if (got != expected_sha256)
      throw ValueError("the file downloaded from " + std::string(blobpath) + " has SHA-256 " + got +
                       ", not the expected " + std::string(expected_sha256) +
                       "; it was not cached");
  }
  return LargeBytes(bytes);
}

// Writes the cache entry under a name of its own and renames it over the entry, so that a
// reader finds no entry or a whole one, also while other threads or processes fetch the same
// address.
// Creates `dir` and its missing parents as folders of the user alone (0700); folders that
// exist keep their permission bits.
void create_private_directories(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::exists(dir, ec)) return;
  create_private_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("cannot create the download cache folder", dir,
                               std::error_code(errno, std::generic_category()));
}

void store_entry(const std::string& dir, const fs::path& entry, std::string_view bytes) {
  create_private_directories(dir);
  // Another user may have made the shared default folder between the choice and now.
  if (fs::path(dir) == shared_default_cache_dir() && !own_private_folder(dir))
    raise_file_error("the download cache folder is not this user's alone", dir, EPERM);
  const fs::path temporary = entry.string() + "." + random_uuid4() + ".tmp";
  write_new_file(temporary, bytes);
  std::error_code ec;
  fs::rename(temporary, entry, ec);
  if (ec) {
    ::unlink(temporary.c_str());
    throw fs::filesystem_error("cannot store download cache entry", temporary, entry, ec);
  }
}

}  // namespace

void set_shipped_rank_file_dir(std::filesystem::path dir) {
  std::lock_guard lock(shipped_dir_mutex());
  shipped_dir() = std::move(dir);
}

std::filesystem::path shipped_rank_file_dir() {
  std::lock_guard lock(shipped_dir_mutex());
  return shipped_dir();
}

void set_http_ca_file(std::string path) {
  std::lock_guard lock(ca_file_mutex());
  ca_file_override() = std::move(path);
}

namespace {

// The file's bytes through the download cache, in memory for large tables: read_file_cached
// without the copy into a std::string.
LargeBytes read_cached(std::string_view blobpath, std::string_view expected_sha256) {
  const std::string dir = download_cache_dir();
  const fs::path entry = dir.empty() ? fs::path() : fs::path(dir) / cache_entry_name(blobpath);
  if (!dir.empty()) {
    if (std::optional<LargeBytes> bytes = cached_copy(entry, expected_sha256))
      return std::move(*bytes);
  }
  std::optional<LargeBytes> bytes = shipped_copy(blobpath, expected_sha256);
  if (!bytes) bytes = download(blobpath, expected_sha256);
  if (!dir.empty()) {
    // A cache that cannot be written costs a later download, never this read.
    try {
      store_entry(dir, entry, *bytes);
    } catch (const fs::filesystem_error& e) {
      note_once(said_cache_unwritable, std::string(e.what()) + "; the file was not cached");
    }
  }
  return std::move(*bytes);
}

}  // namespace

std::string read_file_cached(std::string_view blobpath, std::string_view expected_sha256) {
  const LargeBytes bytes = read_cached(blobpath, expected_sha256);
  return std::string(bytes.data(), bytes.size());
}

RankList parse_rank_list(std::string_view contents) {
  RankList list;
  // Base64 takes four characters for three bytes: the bytes of every token fit in this room,
  // so tokens are decoded straight into place.
  std::size_t used = 0;
  list.bytes.resize(base64_decoded_capacity(contents.size()) + 3);
  // A line takes at least seven bytes ("AA== 0" and a line feed): room for every entry,
  // without a pass to count lines; pages of the room never written are never touched.
  list.entries.reserve(contents.size() / 7 + 1);
  const char* p = contents.data();
  const char* const end = p + contents.size();
  std::size_t line_number = 0;
  while (p < end) {
    ++line_number;
    const char* q = p;
    const char* token_end;
    const char* r;
    const char* rank_end;
    if (plain_line(p, end, token_end, rank_end)) {
      r = token_end + 1;
      p = rank_end < end ? rank_end + 1 : end;
    } else {
      const char* line_end = p;
      while (line_end < end && *line_end != '\n' && *line_end != '\r') ++line_end;
      // Next line: after LF, CR LF or a lone CR.
      p = line_end;
      if (p < end) {
        if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
        ++p;
      }

      while (q < line_end && is_field_space(*q)) ++q;
      if (q == line_end) continue;  // empty line
      token_end = q;
      while (token_end < line_end && !is_field_space(*token_end)) ++token_end;
      r = token_end;
      while (r < line_end && is_field_space(*r)) ++r;
      rank_end = r;
      while (rank_end < line_end && !is_field_space(*rank_end)) ++rank_end;
      const char* rest = rank_end;
      while (rest < line_end && is_field_space(*rest)) ++rest;
      if (r == line_end || rest != line_end)
        raise_bad_line(line_number, "expected a base64 token and a rank separated by white space");
    }

    const std::string_view encoded(q, static_cast<std::size_t>(token_end - q));
    const auto n = base64_decode_to(encoded, list.bytes.data() + used);
    if (!n) raise_bad_line(line_number, "the token is not valid base64");
    std::uint64_t rank = 0;
    for (const char* d = r; d < rank_end; ++d) {
      if (*d < '0' || *d > '9' || rank_end - r > 10)
        raise_bad_line(line_number, "the rank is not a decimal integer");
      rank = rank * 10 + static_cast<unsigned>(*d - '0');
    }
    if (rank > std::numeric_limits<Rank>::max())
      raise_bad_line(line_number, "the rank is out of range");
    if (used + *n > std::numeric_limits<std::uint32_t>::max())
      throw ValueError("rank table too large");
    list.entries.push_back({static_cast<std::uint32_t>(used), static_cast<std::uint32_t>(*n),
                            static_cast<Rank>(rank)});
    used += *n;
  }
  list.bytes.resize(used);
  return list;
}

RankTable parse_tiktoken_bpe(std::string_view contents) {
  return parse_rank_list(contents).table();
}

RankTable load_tiktoken_bpe(std::string_view tiktoken_bpe_file, std::string_view expected_sha256) {
  return load_rank_list(tiktoken_bpe_file, expected_sha256).table();
}

RankList load_rank_list(std::string_view tiktoken_bpe_file, std::string_view expected_sha256) {
  return parse_rank_list(read_cached(tiktoken_bpe_file, expected_sha256));
}

std::string format_tiktoken_bpe(const RankTable& bpe_ranks) {
  std::vector<const RankTable::value_type*> entries;
  entries.reserve(bpe_ranks.size());
  for (const auto& entry : bpe_ranks) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->second < b->second; });
  std::string out;
  for (const auto* entry : entries) {
    out += base64_encode(entry->first);
    out += ' ';
    out += std::to_string(entry->second);
    out += '\n';
  }
  return out;
}

void dump_tiktoken_bpe(const RankTable& /*bpe_ranks*/, std::string_view tiktoken_bpe_file) {
  raise_no_blob_storage(tiktoken_bpe_file, "written");
}

RankTable data_gym_to_mergeable_bpe_ranks(std::string_view vocab_bpe_file,
                                          std::string_view encoder_json_file,
                                          std::string_view vocab_bpe_sha256,
                                          std::string_view encoder_json_sha256) {
  const auto& mapping = data_gym_mapping();
  RankTable bpe_ranks;
  bpe_ranks.reserve(256 + 50000);
  for (int rank = 0; rank < 256; ++rank)
    bpe_ranks[std::string(1, static_cast<char>(mapping.rank_to_byte[rank]))] =
        static_cast<Rank>(rank);

  const std::string vocab = read_file_cached(vocab_bpe_file, vocab_bpe_sha256);
  TextForm form;
  try {
    form = classify_text(vocab);
  } catch (const ValueError& e) {
    throw DecodeError("vocab.bpe: " + std::string(e.what()));
  }
  if (form != TextForm::utf8)
    throw DecodeError("vocab.bpe: text is not valid UTF-8 (it spells a surrogate code point)");

  // Every line between the header line and the text after the last line feed is one merge.
  Rank next = 256;
  std::size_t start = vocab.find('\n');
  std::size_t line_number = 1;
  while (start != std::string::npos) {
    const std::size_t stop = vocab.find('\n', start + 1);
    if (stop == std::string::npos) break;
    ++line_number;
    const std::string_view line = std::string_view(vocab).substr(start + 1, stop - start - 1);
    const auto fields = split_unicode_space(line);
    if (fields.size() != 2)
      throw ValueError("vocab.bpe line " + std::to_string(line_number) +
                       ": expected two token texts separated by white space");
    const std::string where = "vocab.bpe line " + std::to_string(line_number);
    bpe_ranks.insert_or_assign(data_gym_bytes(fields[0], where) + data_gym_bytes(fields[1], where),
                               next++);
    start = stop;
  }

  const std::string encoder_text = read_file_cached(encoder_json_file, encoder_json_sha256);
  nlohmann::json encoder;
  try {
    encoder = nlohmann::json::parse(encoder_text);
  } catch (const nlohmann::json::exception& e) {
    throw ValueError(std::string("encoder.json is not valid JSON: ") + e.what());
  }
  if (!encoder.is_object()) throw ValueError("encoder.json does not hold a JSON object");

  RankTable encoder_ranks;
  encoder_ranks.reserve(encoder.size());
  for (const auto& [key, value] : encoder.items()) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
        value.get<std::int64_t>() > std::numeric_limits<Rank>::max())
      throw ValueError("encoder.json: the rank of '" + key + "' is not a valid integer rank");
    encoder_ranks.insert_or_assign(data_gym_bytes(key, "encoder.json"),
                                   static_cast<Rank>(value.get<std::int64_t>()));
  }
  encoder_ranks.erase("<|endoftext|>");
  encoder_ranks.erase("<|startoftext|>");

  if (encoder_ranks != bpe_ranks) throw AssertionError();
  return bpe_ranks;
}

}  // namespace ostrelle::tokenizer
