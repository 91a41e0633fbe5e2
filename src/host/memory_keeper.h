#pragma once
// Keeps each ghost's long-term memory up to date, in the background. Messages that leave the
// conversation for good (trimmed off the window, or the log archived at boot or switch) wait
// in the memory file; at an archive, and at the latest every few exchanges, one request to
// the chat service folds them into the memory. At most one update runs per ghost; none ever
// delays an exchange. A result is dropped when, since it was asked for, the user switched
// ghosts, paused updates, changed the memory by hand or turned memory off.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "chat/chat_message.h"
#include "chat/stop_signal.h"
#include "ghosts/ghost.h"
#include "stores/memory_actions.h"
#include "stores/memory_store.h"

namespace ostrelle {

class MemoryKeeper : public MemoryActions {
 public:
  // Sends a request and returns the reply's text; throws on any failure. May run on any
  // thread; should end soon after `stop` is pulled.
  using Ask = std::function<std::string(const MessageList& request,
                                        std::shared_ptr<chat::StopSignal> stop)>;
  // The request counter's tokens of a message list (cl100k_base).
  using Count = std::function<int(const MessageList&)>;
  // Tells the user something (Japanese); any thread.
  using Tell = std::function<void(const std::string&)>;
  // The current ghost; any thread.
  using Current = std::function<std::shared_ptr<const Ghost>()>;

  struct Options {
    int exchanges_per_update = 10;  // an update at the latest after this many exchanges
    int typed_per_update = 3;       // or after this many lines typed by the user
    int request_token_cap = 2400;   // most tokens of messages folded by one request
    std::chrono::milliseconds first_retry{std::chrono::minutes(1)};  // doubles per failure
    std::chrono::milliseconds longest_retry{std::chrono::minutes(30)};
  };

  MemoryKeeper(std::filesystem::path folder, Ask ask, Count count, Tell tell, Current current,
               Options options);
  MemoryKeeper(std::filesystem::path folder, Ask ask, Count count, Tell tell, Current current)
      : MemoryKeeper(std::move(folder), std::move(ask), std::move(count), std::move(tell),
                     std::move(current), Options{}) {}
  // Pulls the stop of every update under way and waits for them: nothing is written after.
  ~MemoryKeeper() override;
  MemoryKeeper(const MemoryKeeper&) = delete;
  MemoryKeeper& operator=(const MemoryKeeper&) = delete;

  // Replaces the service that updates go to and the counter (tests: a local stand-in).
  void setService(Ask ask, Count count);

  // The setting 「思い出を残す」. Off: requests carry no memory and nothing is kept.
  void setEnabled(bool on);
  bool enabled() const;
  // `ghost` becomes current (boot or switch, also to the same ghost): updates under way for
  // any ghost are dropped when they end. Call it before the ghost's log is archived.
  void ghostEntered(const Ghost& ghost);

  // The memory section for a request of `ghost`; "" when memory is off or empty.
  std::string requestMemory(const Ghost& ghost);
  // The whole log of `ghost` leaves the conversation (archived): folded in at once.
  void logArchived(const Ghost& ghost, const MessageList& log);
  // An exchange stored `saved`; `dropped` were trimmed off for good.
  void conversationSaved(const Ghost& ghost, const MessageList& saved, const MessageList& dropped);

  // MemoryActions, for the current ghost.
  MemoryState memoryState() override;
  std::optional<std::string> saveMemory(const std::string& ghost_folder,
                                        const MemoryText& memory) override;
  std::optional<std::string> undoMemoryUpdate(const std::string& ghost_folder) override;
  std::optional<std::string> pauseMemory(const std::string& ghost_folder, bool paused) override;
  std::optional<std::string> forgetMemory(const std::string& ghost_folder) override;

  // Tests: waits until no update runs (true), or until `limit` has passed (false).
  bool waitIdle(std::chrono::milliseconds limit);

 private:
  struct State;
  struct Slot;  // one ghost's memory as loaded, with its bookkeeping
  using Lock = std::unique_lock<std::mutex>;

  static std::string folderOf(const Ghost& ghost);
  Count counter() const;
  Slot& slot(const Lock& lock, const std::string& folder);
  // Adds the messages not folded in yet, and not waiting yet, to the waiting ones.
  static void addPending(Slot& slot, const MessageList& messages);
  void store(const Lock& lock, const std::string& folder, Slot& slot);
  // Starts an update of `ghost` unless one runs or a failure asks to wait.
  void startUpdate(Lock& lock, const Ghost& ghost);
  void finishUpdate(const std::string& folder, std::size_t batch, std::uint64_t ticket,
                    std::optional<MemoryText> result, const std::string& failure);
  // Applies `edit` to the memory of `ghost_folder`, which must be the current ghost's, and
  // stores it; what to tell the user when that fails.
  std::optional<std::string> change(const std::string& ghost_folder,
                                    const std::function<void(GhostMemory&)>& edit);

  std::shared_ptr<State> state_;
};

// A keeper whose updates go to the process's chat client (same key, base address and model)
// at a low temperature, counted with cl100k_base as requests are.
std::unique_ptr<MemoryKeeper> makeMemoryKeeper(std::filesystem::path folder,
                                               MemoryKeeper::Current current,
                                               MemoryKeeper::Tell tell);

}  // namespace ostrelle
