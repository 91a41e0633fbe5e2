/*
 * Keeps one in-memory document and writes it whole to data.yaml, with the API key held apart from
 * it. load() comes first: it replaces the document, settles which key is used and whether later
 * saves may drop the file's copy of the key. The saving setters then change memory first and go
 * through saveOrSay(), so a failed write becomes a text to show while the new value stays in
 * effect.
 */
#include "host/user_data.h"

#include <iostream>
#include <stdexcept>

#include "stores/general_data.h"

namespace ostrelle {

namespace fs = std::filesystem;

UserData::UserData(fs::path data_file, CredentialStore& credentials)
    : file_(std::move(data_file)),
      credentials_(credentials),
      data_(std::make_unique<GeneralData>()) {}

UserData::~UserData() = default;

std::vector<std::string> UserData::load() {
  std::vector<std::string> notices;
  *data_ = GeneralData::load(file_);
  // Read before the erase below, which takes the entry out of the document; from there on the
  // value lives in this copy.
  const std::optional<std::string> file_key = data_->fileApiKey();
  data_->erase(kApiKeyEntry);  // the document never holds the key in memory
  settings_ = Settings::read(*data_);

  std::optional<std::string> stored;
  try {
    // A store that fails to read counts as one without a key, so a key in the file is used and
    // then offered to the store.
    stored = credentials_.read();
  } catch (const CredentialStoreError& e) {
    std::cerr << "ostrelle: no API key from the credential store: " << e.what() << '\n';
  }
  key_ = stored ? stored : file_key;
  if (!file_key) return notices;
  if (stored) {
    // The store's key wins; the file's copy goes at the next write.
    key_left_in_file_ = false;
    return notices;
  }
  // A key from an old version's data.yaml: into the store, and out of the file at once.
  try {
    credentials_.write(*file_key);
  } catch (const CredentialStoreError& e) {
    // Makes save() pass false, so that later writes in this run do not drop the key;
    // registerApiKey() clears it once the store accepts a key.
    key_left_in_file_ = true;
    std::cerr << "ostrelle: the API key in data.yaml could not be moved to the credential store: "
              << e.what() << '\n';
    notices.push_back(std::string("data.yaml にあるAPIキーを資格情報ストアへ移せませんでした。"
                                  "キーは data.yaml に残したまま使います。\n\n理由: ") +
                      e.what());
    return notices;
  }
  if (std::optional<std::string> failure =
          saveOrSay("APIキーは資格情報ストアへ移しましたが、data.yaml から消せませんでした。"
                    "次に設定を保存するときに消します。"))
    notices.push_back(*failure);
  return notices;
}

std::vector<std::string> UserData::registerApiKey(const std::string& key) {
  std::vector<std::string> notices;
  key_ = key;
  try {
    credentials_.write(key);
    key_left_in_file_ = false;  // the old key in data.yaml is replaced
  } catch (const CredentialStoreError& e) {
    notices.push_back(
        std::string(
            "APIキーを保存できませんでした。このキーは今回の起動中だけ使います。\n\n理由: ") +
        e.what());
    // Ends without a save: data.yaml and key_left_in_file_ stay as they were.
    return notices;
  }
  if (std::optional<std::string> failure = saveOrSay("設定を保存できませんでした。"))
    notices.push_back(*failure);
  return notices;
}

std::optional<std::string> UserData::saveSettings(const Settings& settings) {
  settings_ = settings;
  settings_.write(*data_);
  return saveOrSay("設定を保存できませんでした。この設定は今回の起動中だけ使います。");
}

WindowPositions UserData::windowPositions() const {
  return WindowPositions::read(*data_);
}

std::optional<std::string> UserData::saveWindowPositions(const WindowPositions& positions) {
  positions.write(*data_);
  return saveOrSay("ウィンドウの位置を保存できませんでした。");
}

std::optional<std::string> UserData::ghostChoice() const {
  return data_->get("ghost");
}

std::optional<std::string> UserData::saveGhostChoice(const std::string& folder) {
  data_->set("ghost", folder);
  return saveOrSay("選んだゴーストを保存できませんでした。次回の起動では前のゴーストになります。");
}

std::optional<std::string> UserData::entry(std::string_view key) const {
  return data_->get(key);
}

// Changes memory only; the value reaches the disk with the next successful save(), whichever
// change causes it.
void UserData::setEntry(std::string_view key, std::string value) {
  if (key == kApiKeyEntry) throw std::invalid_argument("the API key is not a data.yaml entry");
  data_->set(key, std::move(value));
}

void UserData::save() {
  data_->save(file_, !key_left_in_file_);
}

std::optional<std::string> UserData::saveOrSay(const std::string& what) {
  try {
    save();
    return std::nullopt;
  } catch (const std::exception& e) {
    return what + "\n\n理由: " + e.what();
  }
}

}  // namespace ostrelle
