/*
 * Keeps a long-term memory per ghost folder and folds conversation messages into it through a text
 * request. Saved exchanges and archived logs put messages into a slot's pending list;
 * startUpdate() sends the oldest batch from a detached thread, and finishUpdate() checks the
 * answer, stores it and starts on the rest. All of this state sits behind one mutex, which is let
 * go during the request and the token count. A ticket per slot tells whether something changed
 * meanwhile, in which case the answer is dropped. The window's edits all pass through change().
 */
#include "host/memory_keeper.h"

#include <algorithm>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "chat/chat.h"

namespace ostrelle {

namespace fs = std::filesystem;

namespace {
// Fingerprints kept of folded messages: far more than a 3200-token window holds.
constexpr std::size_t kFoldedKept = 500;
}  // namespace

// What is held for one ghost folder, touched only under the state's mutex. `memory` is what the
// store reads and writes; the other fields last only for this run.
struct MemoryKeeper::Slot {
  GhostMemory memory;
  std::uint64_t ticket = 0;  // changes whenever a running update must be dropped
  bool running = false;
  std::shared_ptr<chat::StopSignal> stop;
  int failures = 0;
  std::chrono::steady_clock::time_point next_try{};
};

// Shared with the workers, so that the mutex and the condition variable outlast a keeper being
// destroyed while a worker is still unlocking.
struct MemoryKeeper::State {
  State(fs::path folder, Ask ask, Count count, Tell tell, Current current, Options options)
      : store(std::move(folder)),
        ask(std::move(ask)),
        count(std::move(count)),
        tell(std::move(tell)),
        current(std::move(current)),
        options(options) {}

  MemoryStore store;
  Ask ask;
  Count count;
  Tell tell;
  Current current;
  Options options;

  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, Slot> slots;
  bool enabled = false;
  bool closing = false;
  // Updates under way over all folders, while Slot::running tells of one. `idle` is signalled when
  // this falls to 0.
  int running = 0;
  std::string current_folder;
};

MemoryKeeper::MemoryKeeper(fs::path folder, Ask ask, Count count, Tell tell, Current current,
                           Options options)
    : state_(std::make_shared<State>(std::move(folder), std::move(ask), std::move(count),
                                     std::move(tell), std::move(current), options)) {}

// Workers call finishUpdate() on this object, so it must wait for each of them. The stop signals
// are given first to cut the requests short, and `closing` keeps new updates from starting.
MemoryKeeper::~MemoryKeeper() {
  Lock lock(state_->mutex);
  state_->closing = true;
  for (auto& [folder, slot] : state_->slots)
    if (slot.stop) slot.stop->stop();
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

// Takes the mutex, so it must not be called with it held. Handing out a copy lets the caller count
// without the lock.
MemoryKeeper::Count MemoryKeeper::counter() const {
  Lock lock(state_->mutex);
  return state_->count;
}

void MemoryKeeper::setService(Ask ask, Count count) {
  Lock lock(state_->mutex);
  state_->ask = std::move(ask);
  state_->count = std::move(count);
}

bool MemoryKeeper::waitIdle(std::chrono::milliseconds limit) {
  Lock lock(state_->mutex);
  return state_->idle.wait_for(lock, limit, [&] { return state_->running == 0; });
}

std::string MemoryKeeper::folderOf(const Ghost& ghost) {
  return fs::path(ghost.path()).filename().string();
}

// The lock parameter is there to show that the caller holds the mutex. The store is read on the
// first use of a folder only, so a problem with its file is told once. References stay valid while
// other slots are added, since a map does not move its elements.
MemoryKeeper::Slot& MemoryKeeper::slot(const Lock&, const std::string& folder) {
  const auto found = state_->slots.find(folder);
  if (found != state_->slots.end()) return found->second;
  MemoryStore::Read read = state_->store.read(folder);
  if (read.problem) {
    std::cerr << "ostrelle: " << *read.problem << '\n';
    // Called with the mutex held, so `tell` must not call back into the keeper.
    if (state_->tell) state_->tell(*read.problem);
  }
  Slot& made = state_->slots[folder];
  made.memory = std::move(read.memory);
  return made;
}

// The same message can be offered several times: with the saved log, when it drops out of the
// window and when the log is archived. Its fingerprint lets it in once, whether it still waits or
// has been folded already. The list is searched as it grows, so repeats within `messages` are
// caught too.
void MemoryKeeper::addPending(Slot& slot, const MessageList& messages) {
  const auto known = [&](const std::string& print) {
    if (std::find(slot.memory.folded.begin(), slot.memory.folded.end(), print) !=
        slot.memory.folded.end())
      return true;
    return std::any_of(slot.memory.pending.begin(), slot.memory.pending.end(),
                       [&](const ChatMessage& m) { return messageFingerprint(m) == print; });
  };
  for (const ChatMessage& message : messages)
    if (!known(messageFingerprint(message))) slot.memory.pending.push_back(message);
}

void MemoryKeeper::store(const Lock&, const std::string& folder, Slot& slot) {
  state_->store.write(folder, slot.memory);
}

void MemoryKeeper::setEnabled(bool on) {
  Lock lock(state_->mutex);
  if (state_->enabled == on) return;
  state_->enabled = on;
  // Comparing `enabled` at the end would not be enough: an update begun with ticket 4 sees ticket
  // 6 after the memory was turned off and on again, and is dropped.
  for (auto& [folder, slot] : state_->slots) ++slot.ticket;
}

bool MemoryKeeper::enabled() const {
  Lock lock(state_->mutex);
  return state_->enabled;
}

void MemoryKeeper::ghostEntered(const Ghost& ghost) {
  Lock lock(state_->mutex);
  state_->current_folder = folderOf(ghost);
  // Leaving a ghost and coming back also makes its earlier update stale, though the folder matches
  // again by the time it ends.
  for (auto& [folder, slot] : state_->slots) ++slot.ticket;
}

std::string MemoryKeeper::requestMemory(const Ghost& ghost) {
  Lock lock(state_->mutex);
  if (!state_->enabled) return {};
  // A pause is not looked at here: it stops the memory from changing, not from being used.
  return memorySection(slot(lock, folderOf(ghost)).memory.current);
}

void MemoryKeeper::logArchived(const Ghost& ghost, const MessageList& log) {
  Lock lock(state_->mutex);
  if (!state_->enabled || log.size() < 2) return;
  const std::string folder = folderOf(ghost);
  Slot& s = slot(lock, folder);
  if (s.memory.paused) return;
  // The first message is the ghost's base message and not part of the talk, hence also the least
  // size of 2 above.
  addPending(s, MessageList(log.begin() + 1, log.end()));
  // A failed write is only logged: the messages still wait in the slot, and the update goes ahead.
  try {
    store(lock, folder, s);
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: the memory of " << folder << " cannot be written: " << e.what() << '\n';
  }
  startUpdate(lock, ghost);
}

void MemoryKeeper::conversationSaved(const Ghost& ghost, const MessageList& saved,
                                     const MessageList& dropped) {
  Lock lock(state_->mutex);
  if (!state_->enabled) return;
  const std::string folder = folderOf(ghost);
  Slot& s = slot(lock, folder);
  if (s.memory.paused) return;
  addPending(s, dropped);
  // The message before the reply is the event's; a user message without a status block is a
  // line the user typed.
  if (saved.size() >= 3) {
    // With base, event and reply the index is 3 - 2 = 1. A log of two would give 0, the base
    // message, hence the size check.
    const ChatMessage& event = saved[saved.size() - 2];
    const std::string* role = event.find("role");
    const std::string* content = event.find("content");
    if (role && *role == "user" && content && !findStatusBlock(*content))
      ++s.memory.typed_since_update;
  }
  // Both counters go back to 0 only when an update has been stored. After a failure each later
  // exchange is due again, and next_try decides when one is really sent.
  const bool due = ++s.memory.exchanges_since_update >= state_->options.exchanges_per_update ||
                   s.memory.typed_since_update >= state_->options.typed_per_update;
  // An update takes in the whole current log as well, not only what has dropped out of it;
  // addPending() skips what it knows.
  if (due && saved.size() > 1) addPending(s, MessageList(saved.begin() + 1, saved.end()));
  try {
    store(lock, folder, s);
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: the memory of " << folder << " cannot be written: " << e.what() << '\n';
  }
  if (due) startUpdate(lock, ghost);
}

void MemoryKeeper::startUpdate(Lock& lock, const Ghost& ghost) {
  const std::string folder = folderOf(ghost);
  Slot& s = slot(lock, folder);
  // One update per folder at a time; a call that comes too early does nothing, and the messages
  // keep waiting.
  if (state_->closing || s.running || s.memory.pending.empty() ||
      std::chrono::steady_clock::now() < s.next_try)
    return;
  // The oldest waiting messages, up to the cap (at least one).
  std::size_t batch = 0;
  // With a cap of 1000 and messages of 600, 300 and 200 tokens, the third brings the sum to 1100
  // and the batch stays at 2. A first message of 1500 still goes, alone.
  int tokens = 0;
  try {
    for (; batch < s.memory.pending.size(); ++batch) {
      tokens += state_->count({s.memory.pending[batch]});
      if (batch > 0 && tokens > state_->options.request_token_cap) break;
    }
  } catch (const std::exception& e) {
    // A message the counter refuses (special-token text) cannot be sent either: let it go.
    std::cerr << "ostrelle: a message is left out of the memory: " << e.what() << '\n';
    // `batch` is the index of the message that made the counter throw. The others wait for the
    // next call.
    s.memory.pending.erase(s.memory.pending.begin() + static_cast<std::ptrdiff_t>(batch));
    return;
  }
  const MessageList messages(s.memory.pending.begin(),
                             s.memory.pending.begin() + static_cast<std::ptrdiff_t>(batch));
  const ChatMessage base = ghost.Base();
  const std::string* persona = base.find("content");
  const MessageList request =
      foldRequest(ghost, persona ? *persona : std::string(), s.memory.current, messages);
  // The caller's lock is held until after the thread has started, so finishUpdate() cannot see
  // these fields half set.
  s.running = true;
  s.stop = std::make_shared<chat::StopSignal>();
  ++state_->running;
  const std::uint64_t ticket = s.ticket;
  const MemoryText old = s.memory.current;
  try {
    // The state stays whole until the worker has let go of its mutex.
    std::thread([this, keep = state_, folder, request, batch, ticket, old, stop = s.stop,
                 ask = state_->ask] {
      std::optional<MemoryText> result;
      std::string failure;
      try {
        // Runs without the lock. `ask` is the copy taken at the start, so a setService() in the
        // meantime affects later updates only.
        const std::string answer = ask(request, stop);
        result = readFoldAnswer(answer, old);
        if (!result) failure = "the answer holds no text";
      } catch (const std::exception& e) {
        // Kept as text so that finishUpdate() is still reached; without it the count of running
        // updates would not go down and the destructor would wait forever.
        failure = e.what();
      }
      finishUpdate(folder, batch, ticket, std::move(result), failure);
    }).detach();
  } catch (const std::exception& e) {
    s.running = false;
    --state_->running;
    std::cerr << "ostrelle: the memory update cannot start: " << e.what() << '\n';
  }
}

void MemoryKeeper::finishUpdate(const std::string& folder, std::size_t batch, std::uint64_t ticket,
                                std::optional<MemoryText> result, const std::string& failure) {
  // Asked before the mutex is taken, here and in the window's actions, so that a callback which
  // itself uses the keeper cannot deadlock.
  const std::shared_ptr<const Ghost> current = state_->current();
  // Counted outside the lock: the counter may be slow on its first use.
  std::string why = failure;
  if (result && why.empty()) {
    try {
      const int tokens = memoryTokens(*result, counter());
      if (tokens > kMemoryTokenBudget)
        why = "the new memory counts " + std::to_string(tokens) + " tokens, more than " +
              std::to_string(kMemoryTokenBudget);
    } catch (const std::exception& e) {
      why = std::string("the new memory cannot be counted: ") + e.what();
    }
  }
  Lock lock(state_->mutex);
  Slot& s = slot(lock, folder);
  s.running = false;
  s.stop.reset();
  // Has to be called exactly once on each way out from here.
  const auto done = [&] {
    if (--state_->running == 0) state_->idle.notify_all();
  };
  if (state_->closing) return done();
  if (!why.empty()) {
    // The old memory stays; the messages wait for a later try.
    ++s.failures;
    // Doubles with each failure in a row: from a first retry of 1 minute come 1, 2, 4 and 8
    // minutes, up to longest_retry. Capping the exponent at 10 keeps the shift from overflowing.
    auto wait = state_->options.first_retry * (1 << std::min(s.failures - 1, 10));
    s.next_try = std::chrono::steady_clock::now() +
                 std::min<std::chrono::milliseconds>(wait, state_->options.longest_retry);
    std::cerr << "ostrelle: the memory of " << folder << " was not updated: " << why << '\n';
    return done();
  }
  if (ticket != s.ticket || !state_->enabled || s.memory.paused ||
      state_->current_folder != folder) {
    std::cerr << "ostrelle: a memory update of " << folder << " came too late and was dropped\n";
    return done();
  }
  s.failures = 0;
  s.next_try = {};
  // Worked out on a copy that replaces the slot's memory only after the write, so after a failed
  // write the old memory and its pending messages are still there.
  GhostMemory updated = s.memory;
  updated.previous = updated.current;
  updated.current = std::move(*result);
  // The first `batch` entries are still the ones sent: new messages join at the end, and an edit
  // that empties the list changes the ticket.
  batch = std::min(batch, updated.pending.size());
  for (std::size_t i = 0; i < batch; ++i)
    updated.folded.push_back(messageFingerprint(updated.pending[i]));
  // The oldest fingerprints go first: 495 kept and 10 new make 505, so the first 5 are removed.
  if (updated.folded.size() > kFoldedKept)
    updated.folded.erase(updated.folded.begin(),
                         updated.folded.end() - static_cast<std::ptrdiff_t>(kFoldedKept));
  updated.pending.erase(updated.pending.begin(),
                        updated.pending.begin() + static_cast<std::ptrdiff_t>(batch));
  updated.exchanges_since_update = 0;
  updated.typed_since_update = 0;
  try {
    state_->store.write(folder, updated);
    s.memory = std::move(updated);
  } catch (const std::exception& e) {
    std::cerr << "ostrelle: the memory of " << folder << " cannot be written: " << e.what() << '\n';
    return done();
  }
  // What waited beyond the cap goes next.
  if (!s.memory.pending.empty() && current && folderOf(*current) == folder)
    startUpdate(lock, *current);
  // Comes after the next update has been counted, so `running` does not touch 0 in between and
  // nobody waiting for idle wakes too early.
  done();
}

// ---- the window's actions ----

MemoryState MemoryKeeper::memoryState() {
  const std::shared_ptr<const Ghost> ghost = state_->current();
  Lock lock(state_->mutex);
  MemoryState state;
  state.enabled = state_->enabled;
  // Without a current ghost only `enabled` is filled in.
  if (!ghost) return state;
  state.ghost_folder = folderOf(*ghost);
  const Slot& s = slot(lock, state.ghost_folder);
  state.ghost_name = ghost->name();
  state.memory = s.memory.current;
  state.can_undo = s.memory.previous.has_value();
  state.paused = s.memory.paused;
  state.updating = s.running;
  return state;
}

// The common path of the window's edits: makes sure the ghost is still the one the window was
// opened for, edits a copy, writes it, and only then takes it over. On failure it returns the text
// to show, and the memory stays as it was.
std::optional<std::string> MemoryKeeper::change(const std::string& ghost_folder,
                                                const std::function<void(GhostMemory&)>& edit) {
  const std::shared_ptr<const Ghost> ghost = state_->current();
  if (!ghost || folderOf(*ghost) != ghost_folder)
    return "ゴーストが切り替わったため、この操作は行いませんでした。思い出の画面を開き直してくださ"
           "い。";
  Lock lock(state_->mutex);
  Slot& s = slot(lock, ghost_folder);
  GhostMemory changed = s.memory;
  edit(changed);
  try {
    // A memory equal to an empty one is removed from the store instead of written. Forgetting
    // leads here, and so does ending the pause of a ghost that has nothing else stored.
    if (changed == GhostMemory{})
      state_->store.forget(ghost_folder);
    else
      state_->store.write(ghost_folder, changed);
  } catch (const std::exception& e) {
    return std::string("思い出を保存できませんでした。\n\n理由: ") + e.what();
  }
  s.memory = std::move(changed);
  ++s.ticket;  // an update under way started from the memory as it was
  return std::nullopt;
}

std::optional<std::string> MemoryKeeper::saveMemory(const std::string& ghost_folder,
                                                    const MemoryText& memory) {
  try {
    // Counted before change(), which holds the mutex that counter() needs. A memory of exactly the
    // budget is accepted.
    const int tokens = memoryTokens(memory, counter());
    if (tokens > kMemoryTokenBudget)
      return "思い出が長すぎます（" + std::to_string(tokens) + "トークン、上限は" +
             std::to_string(kMemoryTokenBudget) + "トークンです）。短くしてから保存してください。";
  } catch (const std::exception& e) {
    return std::string("思い出を保存できませんでした。\n\n理由: ") + e.what();
  }
  return change(ghost_folder, [&](GhostMemory& m) {
    m.current = memory;
    m.previous.reset();  // the hand edit is newer than any automatic update
  });
}

std::optional<std::string> MemoryKeeper::undoMemoryUpdate(const std::string& ghost_folder) {
  return change(ghost_folder, [](GhostMemory& m) {
    // Goes back one step only, since `previous` is cleared. The fingerprints stay, so the messages
    // of the undone update are not folded in again.
    if (!m.previous) return;
    m.current = *m.previous;
    m.previous.reset();
  });
}

std::optional<std::string> MemoryKeeper::pauseMemory(const std::string& ghost_folder, bool paused) {
  // What already waits is kept and can be folded in after the pause; an update under way is
  // dropped.
  return change(ghost_folder, [paused](GhostMemory& m) { m.paused = paused; });
}

std::optional<std::string> MemoryKeeper::forgetMemory(const std::string& ghost_folder) {
  // Everything goes: the memory, what waited to be folded in, and the pause.
  return change(ghost_folder, [](GhostMemory& m) { m = GhostMemory{}; });
}

std::unique_ptr<MemoryKeeper> makeMemoryKeeper(fs::path folder, MemoryKeeper::Current current,
                                               MemoryKeeper::Tell tell) {
  // Low temperature: the memory should keep what was said, not embroider it.
  constexpr double kTemperature = 0.2;
  // Connects the keeper to the chat service: one function sends the fold request and can be
  // stopped, the other counts tokens. The options stay at their defaults.
  return std::make_unique<MemoryKeeper>(
      std::move(folder),
      [](const MessageList& request, std::shared_ptr<chat::StopSignal> stop) {
        return chat::completeText(request, kTemperature, std::move(stop));
      },
      [](const MessageList& messages) { return chat::num_tokens_from_messages(messages); },
      std::move(tell), std::move(current));
}

}  // namespace ostrelle
