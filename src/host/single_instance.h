#pragma once
// One running program per data folder: two would both write the same logs and data.yaml,
// and one would lose what the other wrote. The first start holds a lock in the data folder
// (an advisory file lock, which the system lets go when the process ends, so a crashed
// instance leaves nothing stuck); a later start asks it to bring its character to the front
// and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

namespace ostrelle {

class SingleInstance {
 public:
  enum class Claim {
    Held,         // this process is the one instance
    HeldByOther,  // another process runs on this data folder
    Unlockable,   // no lock can be taken here (a read-only folder without a lock file)
  };

  // Takes the lock of `savedir` (`.instance.lock` in it, created if missing). Needs a
  // QCoreApplication for the requests of later starts.
  explicit SingleInstance(std::filesystem::path savedir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Claim claim() const { return claim_; }
  // Why the lock could not be taken (Unlockable).
  const std::string& problem() const { return problem_; }

  // Held: `show` runs on the main thread whenever a later start asks for the character.
  void onShowRequest(std::function<void()> show);

  // HeldByOther: asks the running instance to bring its character to the front. False when
  // it could not be reached within `wait_ms`.
  bool askRunningToShow(int wait_ms = 3000) const;

 private:
  std::filesystem::path savedir_;
  Claim claim_ = Claim::Unlockable;
  std::string problem_;
  int fd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> show_;
};

}  // namespace ostrelle
