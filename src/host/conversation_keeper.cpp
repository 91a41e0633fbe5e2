/*
 * Starts, records and ends a ghost's conversations, and reads the ended ones back. start either
 * carries a log on or sets it aside, begins a new record and log, and leaves the slow move into
 * the history to a detached worker; resume hands leftover logs to the same kind of worker. record
 * adds to the record that start began. On the reading side, history lists the first lines,
 * readWhole fills an entry in, and search chains the two. A record that cannot be written is
 * reported and the talk goes on, while a log that cannot be written makes start throw.
 */
#include "host/conversation_keeper.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "files/atomic_file.h"
#include "files/text_file.h"
#include "stores/conversation_archive.h"
#include "stores/conversation_record.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;

// Held by shared_ptr from the keeper and from the running threads, so the mutex and the count stay
// valid for a worker that ends after the keeper is gone.
struct ConversationKeeper::Workers {
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
};

ConversationKeeper::ConversationKeeper(
    fs::path history, std::function<void(std::string)> tell,
    std::function<void(const fs::path&, LogArchiver::Fate)> leaving)
    : history_(std::move(history)),
      tell_(std::move(tell)),
      leaving_(std::move(leaving)),
      workers_(std::make_shared<Workers>()) {}

// The last component of the ghost's path is the key for its record and archive. The path must not
// end in a separator: filename() of "ghosts/a/" is empty.
std::string ConversationKeeper::folderOf(const Ghost& ghost) {
  return fs::path(ghost.path()).filename().string();
}

namespace {

// The time a conversation started: the date of its first status block (the boot prompt's,
// as a rule), if any.
std::optional<std::time_t> startOf(const MessageList& log) {
  // Index 0 is the persona, so a status block inside its text is not taken for the start. Messages
  // without content or without a dated block are passed over.
  for (std::size_t i = 1; i < log.size(); ++i)
    if (const std::string* content = log[i].find("content"))
      if (auto block = findStatusBlock(*content); block && block->when) return *block->when;
  return std::nullopt;
}

struct Ending {
  // Keep is the default, so a log that cannot be judged is kept.
  LogArchiver::Fate fate = LogArchiver::Fate::Keep;
  std::optional<std::time_t> start;
};

// What becomes of a log whose conversation ends, from its first bytes only. A log that the
// current record began with (the same persona line, status block and all) is in the record
// whole; a log of the persona alone holds nothing said; anything else is kept as it is.
Ending endingOf(const fs::path& log, const std::optional<fs::path>& current_record) {
  Ending ending;
  std::uintmax_t size = 0;
  MessageList head;
  try {
    size = fs::file_size(log);
    const std::string bytes = ConversationArchive::headOf(log, ConversationArchive::kHeadBytes);
    head = size <= ConversationArchive::kHeadBytes ? parseMessages(bytes, log.string())
                                                   : ConversationArchive::leadingMessages(bytes);
  } catch (const std::exception&) {
    return ending;  // not a log one can read: kept as it is, named by its last write
  }
  // Only a log seen whole can be called empty of talk. In a longer one the bytes may break off
  // inside the second message, leaving one message in head although more was said.
  if (size <= ConversationArchive::kHeadBytes) {
    if (head.size() < 2) ending.fate = LogArchiver::Fate::Recorded;
    ending.start = startOf(head);
  }
  // A record that cannot be read proves nothing, so the fate stays as decided above.
  if (!head.empty() && current_record) {
    try {
      const MessageList begun = ConversationRecord::parse(
          ConversationArchive::headOf(*current_record, ConversationArchive::kHeadBytes),
          current_record->string());
      if (!begun.empty() && begun.front() == head.front())
        ending.fate = LogArchiver::Fate::Recorded;
    } catch (const std::exception&) {
    }
  }
  return ending;
}

}  // namespace

void ConversationKeeper::start(const Ghost& ghost, const fs::path& log, bool carry_on) {
  const std::string folder = folderOf(ghost);
  const ConversationRecord record(history_);
  const LogArchiver archiver(history_);
  std::vector<fs::path> pending;
  std::error_code ec;
  if (carry_on && fs::exists(log, ec)) {
    const std::uintmax_t size = fs::file_size(log, ec);
    // file_size returns the largest possible value on failure, so without the ec test an
    // unreadable size would pass for a huge log. A log of exactly 16777216 bytes (16 MiB) is still
    // read.
    if (!ec && size > kLogBound) {
      // Too large to read at start: kept whole, and the talk starts afresh.
      if (auto aside = archiver.setAside(log, LogArchiver::Fate::Keep)) pending.push_back(*aside);
      std::cerr << "ostrelle: the log " << log << " (" << describeSize(size)
                << ") is too large to carry on; it is kept in the history\n";
      tell_("会話ログが大きすぎるため（" + describeSize(size) +
            "）、続きから話せません。ログはそのまま会話の履歴に移し、新しい会話を始めます。\n" +
            log.string());
    } else {
      std::optional<MessageList> carried;
      try {
        carried = readMessagesFile(log);
      } catch (const std::exception& e) {
        // A log that cannot be carried on is kept in the history and started afresh.
        std::cerr << "ostrelle: the conversation cannot be continued: " << e.what() << '\n';
      }
      // An empty or unreadable log falls through to the fresh start below. The test also protects
      // the write to element 0.
      if (carried && !carried->empty()) {
        (*carried)[0] = ghost.Base();  // an edited persona takes effect
        // The record of this run begins with what is carried over, so that it holds the
        // log whole from here on.
        try {
          record.begin(folder, *carried, std::time(nullptr));
        } catch (const std::exception& e) {
          std::cerr << "ostrelle: the conversation's record cannot begin: " << e.what() << '\n';
        }
        writeMessagesFile(log, *carried);
        return;
      }
    }
  }
  if (fs::exists(log, ec)) {
    // This must come before record.begin: compared with the new record, which opens with the
    // current persona, an old log with that same persona could pass for recorded.
    const Ending ending = endingOf(log, record.current(folder));
    if (auto aside = archiver.setAside(log, ending.fate, ending.start)) pending.push_back(*aside);
  }
  const ChatMessage base = ghost.Base();
  try {
    record.begin(folder, {base}, std::time(nullptr));
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: the conversation's record cannot begin: " << e.what() << '\n';
  }
  fs::create_directories(log.parent_path());
  writeMessagesFile(log, {base});
  // Comes last: if writing the new log throws, no worker starts, and the old log stays set aside
  // for resume to find.
  if (!pending.empty()) archiveInBackground(std::move(pending), folder);
}

void ConversationKeeper::resume(const std::string& ghost_folder, const fs::path& log) {
  std::vector<fs::path> pending = LogArchiver::pending(log);
  if (!pending.empty()) archiveInBackground(std::move(pending), ghost_folder);
}

void ConversationKeeper::archiveInBackground(std::vector<fs::path> pending, std::string folder) {
  {
    std::lock_guard lock(workers_->mutex);
    // Counted before the thread exists, so waitForArchiving called right after start cannot see
    // zero too early.
    ++workers_->running;
  }
  // The worker holds copies only: it may outlive the keeper.
  std::thread([pending = std::move(pending), folder = std::move(folder), root = history_,
               tell = tell_, leaving = leaving_, workers = workers_] {
    const LogArchiver archiver(root);
    // Failures are caught per file, so one that cannot be moved does not hold up the rest.
    for (const fs::path& file : pending) {
      try {
        archiver.finish(file, folder, leaving);
      } catch (const std::exception& e) {
        std::cerr << "ostrelle: a past conversation was not moved to the history: " << e.what()
                  << '\n';
        tell(
            "過去の会話を履歴に移せませんでした。会話は次のファイルにそのまま残し、次の起動で"
            "もう一度移します。\n" +
            file.string() + "\n\n理由: " + e.what());
      }
    }
    std::lock_guard lock(workers->mutex);
    --workers->running;
    workers->done.notify_all();
  }).detach();
}

void ConversationKeeper::waitForArchiving() {
  std::unique_lock lock(workers_->mutex);
  workers_->done.wait(lock, [this] { return workers_->running == 0; });
}

void ConversationKeeper::record(const Ghost& ghost, const MessageList& said) {
  if (said.empty()) return;
  const std::string folder = folderOf(ghost);
  const ConversationRecord record(history_);
  // Held across append and begin: otherwise two threads that both find no record would each begin
  // one. tell_ below also runs under this lock, so it must not call record.
  std::lock_guard lock(record_mutex_);
  try {
    if (!record.append(folder, said)) {
      // Opens with the persona, as in start, because endingOf matches a log to its record by the
      // first message. Two messages said make a record of three.
      MessageList begun = {ghost.Base()};
      begun.insert(begun.end(), said.begin(), said.end());
      record.begin(folder, begun, std::time(nullptr));
    }
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: what was said cannot be kept in the history: " << e.what() << '\n';
    // exchange returns the old value, so the first failure reaches the user and later ones go to
    // stderr alone.
    if (!std::exchange(record_failure_told_, true))
      tell_(
          "会話を履歴に書き残せませんでした。会話は続けられますが、この先の発言は履歴に残らないこと"
          "があります。\n" +
          std::string(e.what()));
  }
}

std::vector<PastConversation> ConversationKeeper::history(const Ghost& ghost) const {
  std::vector<PastConversation> history;
  try {
    const ConversationArchive archive(history_);
    for (auto& entry : archive.list(folderOf(ghost))) {
      PastConversation past;
      past.ghost_name = ghost.name();
      past.start = entry.start;
      past.file = entry.file.string();
      past.error = entry.error;
      past.whole = entry.whole;
      // An entry with an error is listed without lines, so its reason can be shown.
      if (entry.error.empty()) past.lines = readableTranscript(entry.head, ghost);
      // A conversation that has just begun holds nothing to read yet.
      if (entry.error.empty() && entry.whole && past.lines.empty()) continue;
      // An entry with no lines that is not whole still gets here, as the rest of its file may hold
      // some.
      history.push_back(std::move(past));
    }
  } catch (const std::exception& e) {
    PastConversation unreadable;
    unreadable.ghost_name = ghost.name();
    unreadable.error = e.what();
    history.push_back(std::move(unreadable));
  }
  return history;
}

PastConversation ConversationKeeper::readWhole(const Ghost& ghost, PastConversation listed) const {
  // Nothing to read: already whole, already failed, or the entry history makes for an unreadable
  // archive, which has no file.
  if (listed.whole || !listed.error.empty() || listed.file.empty()) return listed;
  try {
    listed.lines = readableTranscript(ConversationArchive::read(listed.file), ghost);
    listed.whole = true;
  } catch (const FileTooLargeError&) {
    // The first lines are dropped, so an entry carries either lines or an error; whole stays
    // false.
    listed.lines.clear();
    listed.error = "大きすぎるため表示しません（" + describeSize(ConversationArchive::kReadBound) +
                   "を超えています）。ファイルはそのまま残っています: " + listed.file;
  } catch (const std::exception& e) {
    listed.lines.clear();
    listed.error = e.what();
  }
  return listed;
}

std::vector<PastConversation> ConversationKeeper::search(const Ghost& ghost,
                                                         const std::string& word) const {
  std::vector<PastConversation> found;
  for (PastConversation& listed : history(ghost)) {
    if (!listed.error.empty()) continue;
    PastConversation whole = readWhole(ghost, std::move(listed));
    // Conversations that are too large or unreadable are left out silently, so a word found only
    // there gives no result.
    if (!whole.error.empty()) continue;
    if (std::optional<std::string> line = matchingLine(whole.lines, word)) {
      whole.match = std::move(*line);
      found.push_back(std::move(whole));
    }
  }
  return found;
}

}  // namespace ostrelle
