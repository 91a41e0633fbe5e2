/*
 * Keeps a running conversation as a file of one JSON object per line. begin() writes a new file in
 * one step, append() adds lines to the file that current() finds, and read() and parse() turn the
 * lines back into messages. Which record is current is not held in memory: it is worked out from
 * the file names at each append(), so begin() must have made a record before append() can add to
 * one.
 */
#include "stores/conversation_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"
#include "stores/conversation_archive.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;

namespace {

// Takes the error number by value, so building the text here cannot change it.
std::runtime_error writeFailure(const fs::path& file, int error) {
  return std::runtime_error("cannot add to " + file.string() + ": " + std::strerror(error));
}

void writeAll(int fd, std::string_view bytes, const fs::path& file) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw writeFailure(file, errno);
    }
    // write() may take fewer bytes than it was given: if 60 of 100 go out, the loop comes round
    // with the other 40.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string ConversationRecord::line(const ChatMessage& message) {
  std::string text = serializeMessages({message});
  // "[{...}]" without its brackets: the element's own form.
  return text.substr(1, text.size() - 2) + '\n';
}

fs::path ConversationRecord::begin(const std::string& ghost_folder, const MessageList& messages,
                                   std::time_t start) const {
  const fs::path folder = root_ / ghost_folder;
  createPrivateFolders(folder);
  const std::string name = ConversationArchive::nameFor(start);
  fs::path file = folder / (name + ".jsonl");
  std::error_code ec;
  for (int n = 2; fs::exists(file, ec); ++n)
    file = folder / (name + "-" + std::to_string(n) + ".jsonl");
  std::string bytes;
  for (const ChatMessage& message : messages) bytes += line(message);
  writeFileAtomically(file, bytes);
  return file;
}

std::optional<fs::path> ConversationRecord::current(const std::string& ghost_folder) const {
  std::optional<fs::path> newest;
  std::optional<std::pair<std::time_t, int>> newest_key;
  std::error_code ec;
  for (fs::directory_iterator it(root_ / ghost_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".jsonl" || file.filename().string().starts_with(".")) continue;
    const std::string stem = file.stem().string();
    const std::optional<std::time_t> start = ConversationArchive::startOf(stem);
    if (!start) continue;
    // The stamp is 20 characters and the "-" sits at index 20, so the number starts at 21; a name
    // without a suffix counts as 1. As numbers, "-10" beats "-9", which text order would not give.
    const int suffix = stem.size() > 21 ? std::atoi(stem.c_str() + 21) : 1;
    const std::pair key{*start, suffix};
    if (!newest_key || key > *newest_key) {
      newest_key = key;
      newest = file;
    }
  }
  return newest;
}

bool ConversationRecord::append(const std::string& ghost_folder,
                                const MessageList& messages) const {
  const std::optional<fs::path> file = current(ghost_folder);
  if (!file) return false;
  // The lines are built before the file is opened, so a failure to serialize leaves the record
  // untouched.
  std::string bytes;
  for (const ChatMessage& message : messages) bytes += line(message);
  // Reading is needed for the pread() below. Without O_CREAT a record that has vanished is an
  // error, and O_NOFOLLOW refuses a symbolic link in its place.
  const int fd = ::open(file->c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw writeFailure(*file, errno);
  try {
    // A torn last line (a crash mid-write) is closed first, so this one stands on its own.
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw writeFailure(*file, errno);
    if (info.st_size > 0) {
      char last = '\n';
      if (::pread(fd, &last, 1, info.st_size - 1) != 1) throw writeFailure(*file, errno);
      if (last != '\n') bytes.insert(bytes.begin(), '\n');
    }
    writeAll(fd, bytes, *file);
    // True is returned only after the system reports the data as flushed to storage.
    if (::fdatasync(fd) != 0) throw writeFailure(*file, errno);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return true;
}

MessageList ConversationRecord::read(const fs::path& file, std::size_t limit) {
  return parse(readTextFile(file, limit), file.string());
}

MessageList ConversationRecord::parse(std::string_view bytes, const std::string& source) {
  MessageList messages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    if (end > at) {
      try {
        // The brackets make the line a one-element array, so parseMessages() serves logs and
        // records alike. Only its format error is swallowed; other exceptions reach the caller.
        MessageList one =
            parseMessages("[" + std::string(bytes.substr(at, end - at)) + "]", source);
        if (one.size() == 1) messages.push_back(std::move(one.front()));
      } catch (const MessagesFormatError&) {
        // a torn line: what it held never finished being said
      }
    }
    at = end + 1;
  }
  return messages;
}

}  // namespace ostrelle
