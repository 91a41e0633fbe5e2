/*
 * Stores past conversations as files in one folder per ghost and lists them from their first
 * bytes. Writing goes through freshFile(), which picks an unused name from the start time, and
 * then one write of the whole file. list() goes the other way: startOf() turns the name back into
 * a time, readHead() fetches the head, and a parser chosen by extension and size makes messages of
 * it. The root folder is the only state, so each call looks at the disk anew.
 */
#include "stores/conversation_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"
#include "stores/conversation_record.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;

// Fields have a fixed width and run from the year down to the second in UTC, so comparing names as
// text compares times. With a four-digit year the name takes 20 characters, which fits the buffer
// with its closing zero.
std::string ConversationArchive::nameFor(std::time_t start) {
  std::tm utc{};
  gmtime_r(&start, &utc);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%SZ", &utc);
  return name;
}

std::optional<std::time_t> ConversationArchive::startOf(std::string_view name) {
  constexpr std::size_t kLength = 20;  // "2026-12-16T07-05-00Z"
  if (name.size() < kLength) return std::nullopt;
  // strptime needs a zero-terminated string, hence the copy. It returns where it stopped reading,
  // so only a pointer to the closing zero means that the whole stamp matched.
  const std::string stamp(name.substr(0, kLength));
  std::tm utc{};
  const char* rest = strptime(stamp.c_str(), "%Y-%m-%dT%H-%M-%SZ", &utc);
  if (!rest || *rest != '\0') return std::nullopt;
  const std::string_view suffix = name.substr(kLength);
  // A bare "-" or other text after the stamp is refused; "2026-12-16T07-05-00Z-2" passes and gives
  // the same time as the name without "-2".
  if (!suffix.empty() &&
      (suffix.size() < 2 || suffix[0] != '-' ||
       !std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return std::nullopt;
  return timegm(&utc);
}

// Looks at ".json" names alone, so a record of the same second does not use up a suffix; a third
// log of one second gets "-3". The file itself is made by the caller's write.
fs::path ConversationArchive::freshFile(const std::string& ghost_folder, std::time_t start) const {
  const fs::path folder = root_ / ghost_folder;
  createPrivateFolders(folder);  // the user's conversations: the user's alone
  std::error_code ec;
  const std::string name = nameFor(start);
  fs::path file = folder / (name + ".json");
  // Two conversations that started in the same second: the later one gets a suffix.
  for (int n = 2; fs::exists(file, ec); ++n)
    file = folder / (name + "-" + std::to_string(n) + ".json");
  return file;
}

fs::path ConversationArchive::add(const std::string& ghost_folder, const MessageList& messages,
                                  std::time_t start) const {
  const fs::path file = freshFile(ghost_folder, start);
  writeMessagesFile(file, messages);
  return file;
}

fs::path ConversationArchive::addBytes(const std::string& ghost_folder, std::string_view bytes,
                                       std::time_t start) const {
  const fs::path file = freshFile(ghost_folder, start);
  writeFileAtomically(file, bytes);
  return file;
}

namespace {

// The first `size` bytes of a regular file; nothing else is opened without blocking.
std::string readHead(const fs::path& file, std::size_t size, std::uintmax_t& total) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer; the S_ISREG check below
  // then refuses it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw std::runtime_error(file.string() + " is not a regular file");
  }
  total = static_cast<std::uintmax_t>(info.st_size);
  std::string bytes(std::min<std::uintmax_t>(size, total), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank after fstat() ends the loop early; this drops the zeros that were never
  // filled.
  bytes.resize(got);
  return bytes;
}

// Collects the objects of text values of a JSON array, as far as the text goes.
class LeadingMessages : public nlohmann::json::json_sax_t {
 public:
  MessageList messages;

  bool null() override { return fail(); }
  bool boolean(bool) override { return fail(); }
  bool number_integer(number_integer_t) override { return fail(); }
  bool number_unsigned(number_unsigned_t) override { return fail(); }
  bool number_float(number_float_t, const string_t&) override { return fail(); }
  bool string(string_t& value) override {
    // Depth 1 is inside the array, depth 2 inside a message. A text counts only at depth 2 and
    // after its key; returning false stops the parser but leaves the messages collected so far.
    if (depth_ != 2 || !key_) return fail();
    current_.fields.emplace_back(std::move(*key_), std::move(value));
    key_.reset();
    return true;
  }
  bool binary(binary_t&) override { return fail(); }
  bool start_object(std::size_t) override {
    if (depth_ != 1) return fail();
    ++depth_;
    current_ = {};
    return true;
  }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    --depth_;
    // A message is handed over only at its closing brace, so one cut off midway is left out:
    // [{"a":"b"},{"a":"c gives one message.
    messages.push_back(std::move(current_));
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 0) return fail();
    ++depth_;
    return true;
  }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override {
    return false;
  }

 private:
  static bool fail() { return false; }
  int depth_ = 0;
  ChatMessage current_;
  std::optional<std::string> key_;
};

}  // namespace

std::string ConversationArchive::headOf(const fs::path& file, std::size_t size) {
  std::uintmax_t total = 0;
  return readHead(file, size, total);
}

MessageList ConversationArchive::leadingMessages(std::string_view bytes) {
  LeadingMessages collector;
  // sax_parse returns false for a cut-off text; that is not looked at here, since the messages
  // before the cut are already in the collector.
  nlohmann::json::sax_parse(bytes, &collector);
  return std::move(collector.messages);
}

MessageList ConversationArchive::read(const fs::path& file, std::size_t limit) {
  if (file.extension() == ".jsonl") return ConversationRecord::read(file, limit);
  return parseMessages(readTextFile(file, limit), file.string());
}

std::vector<ConversationArchive::Entry> ConversationArchive::list(
    const std::string& ghost_folder) const {
  const fs::path folder = root_ / ghost_folder;
  std::vector<Entry> entries;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return entries;
  fs::directory_iterator it(folder, ec);
  if (ec) throw std::runtime_error("cannot read " + folder.string() + ": " + ec.message());
  for (const fs::directory_entry& item : it) {
    const fs::path& file = item.path();
    const bool record = file.extension() == ".jsonl";
    if ((!record && file.extension() != ".json") || file.filename().string().starts_with("."))
      continue;
    Entry entry;
    entry.file = file;
    const std::optional<std::time_t> start = startOf(file.stem().string());
    if (start) {
      entry.start = *start;
    } else {
      // A name without a time falls back to the last write; if that fails too, `start` stays 0.
      const auto written = fs::last_write_time(file, ec);
      if (!ec)
        entry.start =
            std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    }
    try {
      // Sets entry.bytes before anything is parsed, so a file with unreadable content still shows
      // its size. 65536 bytes count as whole, 65537 do not.
      const std::string head = readHead(file, kHeadBytes, entry.bytes);
      entry.whole = entry.bytes <= kHeadBytes;
      if (record) {
        entry.head = ConversationRecord::parse(head, file.string());
        if (!entry.whole && !entry.head.empty()) entry.head.pop_back();  // may be cut off
      } else if (entry.whole) {
        entry.head = parseMessages(head, file.string());
      } else {
        entry.head = leadingMessages(head);
        if (entry.head.empty())
          throw MessagesFormatError(file.string() + " does not begin like a conversation log");
      }
    } catch (const std::exception& e) {
      // Keeps the rule that an entry with an error has no messages; the loop then goes on to the
      // next file.
      entry.head.clear();
      entry.error = e.what();
    }
    entries.push_back(std::move(entry));
  }
  // Newest first; within one second, the later suffix first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.start != b.start) return a.start > b.start;
    const std::string an = a.file.stem().string(), bn = b.file.stem().string();
    // Length comes before text because "-10" would sort below "-9" as text; the longer name has
    // the higher suffix, and the name without one comes last.
    if (an.size() != bn.size()) return an.size() > bn.size();
    return an > bn;
  });
  return entries;
}

}  // namespace ostrelle
