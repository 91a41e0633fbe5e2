/*
 * Looks encodings up by name in an immutable map behind an atomic pointer, and builds a missing
 * one under a lock. A build runs the constructor, adds the result to a copy of the current map and
 * publishes the copy, so a reader sees either the old map or the complete new one. The registry
 * owns the encodings and the published maps, so returned references last as long as it does.
 */
#include "tokenizer/registry.h"

#include <algorithm>

#include "tokenizer/encoding_constructors.h"
#include "tokenizer/errors.h"

namespace ostrelle::tokenizer {
namespace {

// The constructor table of the process-wide registry: the five constructors by ascending name.
Registry::ConstructorTable _find_constructors() {
  Registry::ConstructorTable table;
  for (const auto& [name, constructor] : ENCODING_CONSTRUCTORS())
    table.emplace_back(name, constructor);
  std::sort(table.begin(), table.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return table;
}

}  // namespace

Registry::Registry(std::function<ConstructorTable()> find_constructors)
    : find_constructors_(std::move(find_constructors)) {}

Registry::~Registry() = default;

Registry& Registry::process() {
  // Never destroyed: detached threads may use its encodings until the process ends.
  static auto* registry = new Registry(_find_constructors);
  return *registry;
}

const Encoding* Registry::find(std::string_view name) const {
  // Pairs with the release store in get_encoding: a reader that sees a map also sees its entries
  // and the finished encodings.
  const Snapshot* snapshot = encodings_.load(std::memory_order_acquire);
  if (!snapshot) return nullptr;
  const auto it = snapshot->find(name);
  return it == snapshot->end() ? nullptr : it->second;
}

void Registry::fill_constructors() {
  if (!constructors_) constructors_ = find_constructors_();
}

const Encoding& Registry::get_encoding(std::string_view encoding_name) {
  if (const Encoding* built = find(encoding_name)) return *built;

  std::lock_guard lock(lock_);
  // Another thread may have built it while this one waited for the lock.
  if (const Encoding* built = find(encoding_name)) return *built;
  fill_constructors();
  const auto entry = std::find_if(constructors_->begin(), constructors_->end(),
                                  [&](const auto& e) { return e.first == encoding_name; });
  if (entry == constructors_->end())
    throw ValueError("Unknown encoding " + std::string(encoding_name));

  // Copied: a constructor may look up other encodings through this registry meanwhile.
  const Constructor constructor = entry->second;
  auto encoding = std::make_unique<const Encoding>(constructor());
  const Encoding* result = encoding.get();

  // Loaded only after the constructor has run: a nested lookup may have published a newer map, and
  // a copy taken earlier would drop its entry.
  const Snapshot* current = encodings_.load(std::memory_order_relaxed);
  auto next = std::make_unique<Snapshot>(current ? *current : Snapshot{});
  next->emplace(std::string(encoding_name), result);
  // With room reserved here, the push_backs below cannot throw, so no published map is freed or
  // left pointing to a freed encoding.
  snapshots_.reserve(snapshots_.size() + 1);
  owned_.reserve(owned_.size() + 1);
  owned_.push_back(std::move(encoding));
  encodings_.store(next.get(), std::memory_order_release);
  snapshots_.push_back(std::move(next));
  return *result;
}

std::vector<std::string> Registry::list_encoding_names() {
  std::lock_guard lock(lock_);
  fill_constructors();
  std::vector<std::string> names;
  for (const auto& [name, constructor] : *constructors_) names.push_back(name);
  return names;
}

const Encoding& get_encoding(std::string_view encoding_name) {
  return Registry::process().get_encoding(encoding_name);
}

std::vector<std::string> list_encoding_names() {
  return Registry::process().list_encoding_names();
}

}  // namespace ostrelle::tokenizer
