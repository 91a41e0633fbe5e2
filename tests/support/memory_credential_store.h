#pragma once
// A credential store in memory, for tests that need one without a keyring service. The
// state is shared, so a test can read what was stored and make the store refuse.

#include <memory>
#include <optional>
#include <string>

#include "stores/credential_store.h"

namespace ostrelle::test {

class MemoryCredentialStore : public CredentialStore {
 public:
  struct State {
    std::optional<std::string> key;
    bool refuse = false;  // writes fail as a locked store's do (its reads find no key)
    int writes = 0;       // attempted writes
  };
  explicit MemoryCredentialStore(std::shared_ptr<State> state = std::make_shared<State>())
      : state_(std::move(state)) {}
  std::optional<std::string> read() override { return state_->key; }
  void write(const std::string& key) override {
    ++state_->writes;
    if (state_->refuse) throw CredentialStoreError("the keyring is locked");
    state_->key = key;
  }
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostrelle::test
