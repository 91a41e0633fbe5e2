#pragma once
// The user's own data, in one place with one policy for saving it: data.yaml (the chosen
// ghost, the settings, the window positions, and entries of other versions carried along)
// and the API key. The key is held here beside the document, never inside it: it lives in
// the credential store, and a key that an old version left in data.yaml is moved there once,
// at load.
//
// Saving: every change writes data.yaml whole, in one step, and reports only data.yaml's own
// failure. A key the credential store refused is told once, where that happened (load or
// registration); later saves neither retry nor repeat it. Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/credential_store.h"
#include "stores/settings.h"
#include "stores/window_positions.h"

namespace ostrelle {

class GeneralData;

class UserData {
 public:
  UserData(std::filesystem::path data_file, CredentialStore& credentials);
  ~UserData();

  // Reads data.yaml and the key. A key found only in data.yaml is written to the credential
  // store and taken out of the file; a store that refuses it leaves it in the file, where it
  // stays. Returns what to tell the user (Japanese), once. Throws when data.yaml exists but
  // cannot be read.
  std::vector<std::string> load();

  // The key in use: the credential store's, else the old data file's, else the one
  // registered in this run.
  const std::optional<std::string>& apiKey() const { return key_; }
  // Uses `key` from now on and writes it to the credential store. Returns what to tell the
  // user when the store or data.yaml refused (the key is then used for this run only).
  std::vector<std::string> registerApiKey(const std::string& key);

  const Settings& settings() const { return settings_; }
  // Takes `settings` and writes them; the failure to tell the user, if any (the settings
  // are used for this run all the same).
  std::optional<std::string> saveSettings(const Settings& settings);

  WindowPositions windowPositions() const;
  std::optional<std::string> saveWindowPositions(const WindowPositions& positions);

  // The folder of the ghost the user chose last.
  std::optional<std::string> ghostChoice() const;
  // Stores the choice; the failure to tell the user, if any.
  std::optional<std::string> saveGhostChoice(const std::string& folder);

  // Any entry of data.yaml, by name (the key is not among them).
  std::optional<std::string> entry(std::string_view key) const;
  void setEntry(std::string_view key, std::string value);
  // Writes data.yaml; throws std::runtime_error with the reason when it cannot.
  void save();

  const std::filesystem::path& file() const { return file_; }

 private:
  // save() as a text for the user: nothing, or `what` with the reason.
  std::optional<std::string> saveOrSay(const std::string& what);

  std::filesystem::path file_;
  CredentialStore& credentials_;
  std::unique_ptr<GeneralData> data_;
  Settings settings_;
  std::optional<std::string> key_;
  // data.yaml still holds an old key that the credential store did not take: it stays there,
  // so that it is not lost.
  bool key_left_in_file_ = false;
};

}  // namespace ostrelle
