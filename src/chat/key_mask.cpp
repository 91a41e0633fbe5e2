/*
 * Hides a key inside a text by putting a mask in place of each occurrence.
 */
#include "chat/key_mask.h"

namespace ostrelle::chat {

std::string maskedKey(std::string_view key) {
  if (key.size() < 12) return "****";
  return std::string(key.substr(0, 4)) + "…" + std::string(key.substr(key.size() - 4));
}

std::string maskKey(std::string text, std::string_view key) {
  if (key.empty()) return text;
  const std::string mask = maskedKey(key);
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    text.replace(at, key.size(), mask);
    // The search goes on after the mask: for the key "*", the mask "****" would otherwise be
    // replaced forever.
    at += mask.size();
  }
  return text;
}

}  // namespace ostrelle::chat
