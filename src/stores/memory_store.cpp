/*
 * Loads and saves one memory per ghost as a JSON file and turns messages into short fingerprints.
 * read passes the file's text through parse, where anything unusable throws; read catches that,
 * renames the file out of the way and hands back an empty memory with a text for the user. write
 * builds the same keys that parse expects, so the two must change together. Pending messages go
 * through the serializer and parser of the message log in both directions, and so obey its rules.
 */
#include "stores/memory_store.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "files/atomic_file.h"
#include "files/text_file.h"
#include "stores/messages_store.h"

namespace ostrelle {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// FNV-1a, 64 bits: stable across runs and builds, unlike std::hash.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
  // The hash so far can be passed in as the start value, which lets messageFingerprint run one
  // hash over several pieces.
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

ordered_json textJson(const MemoryText& text) {
  return {{"about_user", text.about_user}, {"story", text.story}};
}

MemoryText textFrom(const ordered_json& json) {
  // at throws when a key is missing, so a memory without either text counts as unreadable.
  return {json.at("about_user").get<std::string>(), json.at("story").get<std::string>()};
}

GhostMemory parse(const std::string& bytes) {
  const ordered_json json = ordered_json::parse(bytes);
  if (!json.is_object()) throw std::runtime_error("not a JSON object");
  // The version is checked before any other key, so a file of another format is refused instead of
  // being half understood.
  const int version = json.at("version").get<int>();
  if (version != GhostMemory::kFormatVersion)
    throw std::runtime_error("unknown format version " + std::to_string(version));
  GhostMemory memory;
  memory.current = textFrom(json);
  // write stores null when there is no previous memory, so null and an absent key both mean none.
  if (const auto previous = json.find("previous"); previous != json.end() && !previous->is_null())
    memory.previous = textFrom(*previous);
  // From here on an absent key gives its default, while a value of the wrong type still throws and
  // rejects the whole file.
  memory.paused = json.value("paused", false);
  memory.folded = json.value("folded", std::vector<std::string>{});
  if (const auto pending = json.find("pending"); pending != json.end())
    memory.pending = parseMessages(pending->dump(), "pending");
  memory.exchanges_since_update = json.value("exchanges_since_update", 0);
  memory.typed_since_update = json.value("typed_since_update", 0);
  return memory;
}

}  // namespace

std::string messageFingerprint(const ChatMessage& message) {
  // Field order counts: the same fields in another order give another fingerprint.
  std::uint64_t hash = fnv1a("");
  for (const auto& [key, value] : message.fields) {
    hash = fnv1a(key, hash);
    // The separators keep the borders between pieces in the hash: without them, key "ab" with
    // value "c" would hash like key "a" with value "bc". The length is given because a lone "\0"
    // literal would make an empty view.
    hash = fnv1a(std::string_view("\0", 1), hash);
    hash = fnv1a(value, hash);
    hash = fnv1a(std::string_view("\x1f", 1), hash);
  }
  // 16 hexadecimal digits, padded with zeros, and the closing null character.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

fs::path MemoryStore::fileOf(const std::string& ghost_folder) const {
  return folder_ / (ghost_folder + ".json");
}

MemoryStore::Read MemoryStore::read(const std::string& ghost_folder) const {
  const fs::path file = fileOf(ghost_folder);
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  try {
    return {parse(readTextFile(file)), std::nullopt};
  } catch (const std::exception& e) {
    // Kept aside, not lost: the user may want it back, and the ghost goes on without memory.
    fs::path aside = file;
    aside += ".bak";
    // Looks for a free name, since the rename would otherwise replace an earlier backup.
    for (int n = 2; fs::exists(aside, ec); ++n) {
      aside = file;
      aside += ".bak-" + std::to_string(n);
    }
    fs::rename(file, aside, ec);
    std::string problem =
        "思い出のファイルを読めませんでした。このゴーストは思い出なしで続けます。\n" +
        file.string() + "\n理由: " + e.what();
    problem += ec ? "\n（ファイルをよけておくこともできませんでした: " + ec.message() + "）"
                  : "\n元のファイルは " + aside.string() + " に残しました。";
    return {GhostMemory{}, std::move(problem)};
  }
}

void MemoryStore::write(const std::string& ghost_folder, const GhostMemory& memory) const {
  ordered_json json = ordered_json::object();
  json["version"] = GhostMemory::kFormatVersion;
  json["about_user"] = memory.current.about_user;
  json["story"] = memory.current.story;
  // A default-made ordered_json is null, the form parse reads as no previous memory.
  json["previous"] = memory.previous ? textJson(*memory.previous) : ordered_json();
  json["paused"] = memory.paused;
  json["folded"] = memory.folded;
  json["pending"] = ordered_json::parse(serializeMessages(memory.pending));
  json["exchanges_since_update"] = memory.exchanges_since_update;
  json["typed_since_update"] = memory.typed_since_update;
  createPrivateFolders(folder_);
  writeFileAtomically(fileOf(ghost_folder),
                      json.dump(1, ' ', false, ordered_json::error_handler_t::replace) + "\n");
}

void MemoryStore::forget(const std::string& ghost_folder) const {
  const fs::path file = fileOf(ghost_folder);
  std::error_code ec;
  // Removing a file that does not exist is no error, so forgetting a ghost without a memory
  // succeeds.
  fs::remove(file, ec);
  if (ec) throw std::runtime_error("cannot remove " + file.string() + ": " + ec.message());
  removeStaleTemporaries(file);
}

}  // namespace ostrelle
