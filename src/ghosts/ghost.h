#pragma once
// The ghost contract: what every character, built-in or defined by a user's folder, offers.

#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_message.h"

namespace ostrelle {

// Face symbol text -> surface id, in the order in which symbols are tried.
using FaceSymbols = std::vector<std::pair<std::string, int>>;

// A ghost that cannot be loaded (missing definition or prompt file, wrong kind of value).
class GhostLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The event prompts every ghost uses unless its definition gives its own.
inline constexpr const char* kDefaultOnBoot = "起動しました。";
inline constexpr const char* kDefaultOnClicked = "{ユーザーアクション: 体をつつく}";
inline constexpr const char* kDefaultOnInterval = "{ランダムトーク}";
inline constexpr const char* kDefaultOnClose = "さようなら\u3000{コマンド: シャットダウン}";

// The clock that status blocks read (seconds since the epoch, shown in local time).
// An empty function restores the system clock. Tests fix it; any thread may read it.
using GhostClock = std::function<std::time_t()>;
void setGhostClock(GhostClock clock);

// The status block for `name` at the moment `when`, in local time.
std::string statusBlock(const std::string& name, std::time_t when);

// Where a status block starts in a prompt (at the line break before it), and the moment it
// names, when its date can be read.
struct StatusBlockFound {
  std::size_t offset = 0;
  std::optional<std::time_t> when;
};
// The first status block in `text`, if any.
std::optional<StatusBlockFound> findStatusBlock(std::string_view text);

// A loaded ghost. It never changes after construction and may be used from any thread;
// holders keep it by std::shared_ptr<const Ghost> so a ghost switch never destroys one in use.
class Ghost {
 public:
  virtual ~Ghost() = default;
  Ghost(const Ghost&) = delete;
  Ghost& operator=(const Ghost&) = delete;

  const std::string& name() const { return name_; }
  // The ghost's folder, without a final separator.
  const std::string& path() const { return path_; }
  const FaceSymbols& face_symbols() const { return face_symbols_; }

  // Each returns a new user message: the prompt followed directly by params().
  virtual ChatMessage Base() const = 0;
  virtual ChatMessage OnBoot() const;
  virtual ChatMessage OnClicked() const;
  virtual ChatMessage OnInterval() const;
  virtual ChatMessage OnClose() const;

  // The status block (date and time, character name), built at the moment of the call.
  std::string params() const;

 protected:
  Ghost(std::string name, std::string path, FaceSymbols face_symbols)
      : name_(std::move(name)), path_(std::move(path)), face_symbols_(std::move(face_symbols)) {}

  // `prompt` followed by the status block, as a user message.
  ChatMessage message(const std::string& prompt) const;

 private:
  std::string name_;
  std::string path_;
  FaceSymbols face_symbols_;
};

// What the built-in ghosts share: the default prompts, and a persona prompt read from
// <path>/prompt_template.txt at every Base() call (so edits show in the next base message).
class BuiltinGhost : public Ghost {
 public:
  // Throws GhostLoadError when prompt_template.txt cannot be read.
  ChatMessage Base() const override;

 protected:
  using Ghost::Ghost;
};

}  // namespace ostrelle
