#include "stores/conversation_archive.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;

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
  const std::string stamp(name.substr(0, kLength));
  std::tm utc{};
  const char* rest = strptime(stamp.c_str(), "%Y-%m-%dT%H-%M-%SZ", &utc);
  if (!rest || *rest != '\0') return std::nullopt;
  const std::string_view suffix = name.substr(kLength);
  if (!suffix.empty() &&
      (suffix.size() < 2 || suffix[0] != '-' ||
       !std::all_of(suffix.begin() + 1, suffix.end(), [](char c) { return c >= '0' && c <= '9'; })))
    return std::nullopt;
  return timegm(&utc);
}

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
    if (file.extension() != ".json" || file.filename().string().starts_with(".")) continue;
    Entry entry;
    entry.file = file;
    const std::optional<std::time_t> start = startOf(file.stem().string());
    if (start) {
      entry.start = *start;
    } else {
      const auto written = fs::last_write_time(file, ec);
      if (!ec)
        entry.start =
            std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    }
    try {
      entry.messages = readMessagesFile(file);
    } catch (const std::exception& e) {
      entry.error = e.what();
    }
    entries.push_back(std::move(entry));
  }
  // Newest first; within one second, the later suffix first.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.start != b.start) return a.start > b.start;
    const std::string an = a.file.stem().string(), bn = b.file.stem().string();
    if (an.size() != bn.size()) return an.size() > bn.size();
    return an > bn;
  });
  return entries;
}

}  // namespace ostrelle
