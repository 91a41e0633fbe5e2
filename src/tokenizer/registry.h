#pragma once
// The encoding registry: finds an encoding by name, builds it at the first demand from its
// encoding constructor and keeps it for the life of the registry (for the process-wide
// registry: for the life of the process; its encodings are never destroyed).
//
// A lookup of an encoding that is built already takes no lock. Building (download included)
// happens under one re-entrant lock, so each encoding is built at most once; a failed build
// stores nothing and the next lookup tries again.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/core.h"

namespace ostrelle::tokenizer {

class Registry {
 public:
  using Constructor = std::function<EncodingArgs()>;
  using ConstructorTable = std::vector<std::pair<std::string, Constructor>>;

  // `find_constructors` gives the constructor table; it is called once, at the first lookup
  // that misses or the first listing.
  explicit Registry(std::function<ConstructorTable()> find_constructors);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // ValueError "Unknown encoding {name}" for a name the constructor table does not hold.
  const Encoding& get_encoding(std::string_view encoding_name);
  // The names of the constructor table, in its order; builds nothing.
  std::vector<std::string> list_encoding_names();

  // The registry behind get_encoding: the five encoding constructors in ascending order of name.
  static Registry& process();

 private:
  using Snapshot = std::map<std::string, const Encoding*, std::less<>>;
  const Encoding* find(std::string_view name) const;
  void fill_constructors();

  std::function<ConstructorTable()> find_constructors_;
  std::recursive_mutex lock_;
  std::optional<ConstructorTable> constructors_;
  // The built encodings, published as an immutable map; replaced maps are kept because a
  // lock-free reader may still be looking at one.
  std::atomic<const Snapshot*> encodings_{nullptr};
  std::vector<std::unique_ptr<const Snapshot>> snapshots_;
  std::vector<std::unique_ptr<const Encoding>> owned_;
};

// The shared encoding of that name, from the process-wide registry.
const Encoding& get_encoding(std::string_view encoding_name);

// "cl100k_base", "gpt2", "p50k_base", "p50k_edit", "r50k_base"; builds and fetches nothing.
std::vector<std::string> list_encoding_names();

}  // namespace ostrelle::tokenizer
