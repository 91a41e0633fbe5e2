#include "chat/chat.h"

#include <mutex>

namespace ostrelle::chat {
namespace {
std::mutex settings_mutex;
std::string api_key;
std::string model = "gpt-3.5-turbo";
}  // namespace

void setApiKey(std::string key) {
  std::lock_guard lock(settings_mutex);
  api_key = std::move(key);
}

void setModel(std::string name) {
  std::lock_guard lock(settings_mutex);
  model = std::move(name);
}

}  // namespace ostrelle::chat
