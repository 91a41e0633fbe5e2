#pragma once
// The user's credential store, which keeps the API key out of every file of ours.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrelle {

// The store cannot be reached or refuses the key; what() says why (never the key).
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored key, or std::nullopt when the store holds none. Throws
  // CredentialStoreError when the store cannot be reached.
  virtual std::optional<std::string> read() = 0;
  // Stores `key`, replacing an earlier one. Throws CredentialStoreError.
  virtual void write(const std::string& key) = 0;
};

// The platform's store through QtKeychain (Secret Service, macOS keychain, Windows
// credentials), without the plain-text fallback. Each call runs one job to its end in a
// local event loop on the calling thread, which needs a QCoreApplication; a job that does
// not finish within `timeout` counts as a store that cannot be reached.
class KeychainCredentialStore : public CredentialStore {
 public:
  explicit KeychainCredentialStore(std::string service = "ostrelle",
                                   std::string account = "API_Key",
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::optional<std::string> read() override;
  void write(const std::string& key) override;

 private:
  std::string service_;
  std::string account_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ostrelle
