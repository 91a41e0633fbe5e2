/*
 * Sends chat requests with process-wide settings and takes the text out of the reply's chunks. The
 * setters change one shared record under its mutex, and makeRequest copies what it needs from
 * there before it builds the JSON body and starts the request. talkStream turns exceptions into a
 * RequestError and hands back the open stream for the caller to read. completeText reads the
 * stream to its end through deltaContent and throws on failure.
 */
#include "chat/chat.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "chat/streaming_request.h"

namespace ostrelle::chat {
namespace {

constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";
constexpr const char* kDefaultModel = "gpt-3.5-turbo";

// Written on the main thread, read by exchange threads. Never destroyed, so that a
// detached exchange thread still running at exit finds it intact.
struct Settings {
  // Guards all the fields below; hold it for reads as well as writes.
  std::mutex mutex;
  std::string api_key;
  std::string model = kDefaultModel;
  std::string base_url = kDefaultBaseUrl;
  Timeouts timeouts;
};

Settings& settings() {
  static Settings* const instance = new Settings;
  return *instance;
}

// Read under the settings' lock.
std::string baseUrl(const std::string& configured) {
  // The environment is looked up at each call and never stored. Final slashes are dropped because
  // makeRequest appends a path that begins with one: "x/v1//" becomes "x/v1".
  std::string base = environmentBaseUrl().value_or(configured);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// count as below 0x20.
bool hasControlCharacter(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

std::string requestBody(const std::string& model, const MessageList& messages,
                        std::optional<double> temperature) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ChatMessage& message : messages) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Keys keep the order in which they are inserted. A key that occurs twice in a message is sent
    // once, with its last value.
    for (const auto& [key, value] : message.fields) object[key] = value;
    list.push_back(std::move(object));
  }
  nlohmann::ordered_json body;
  body["model"] = model;
  body["messages"] = std::move(list);
  body["stream"] = true;
  if (temperature) body["temperature"] = *temperature;
  // Throws when a text is not valid UTF-8; talkStream turns that into a RequestError, completeText
  // lets it through.
  return body.dump();
}

RequestResult makeRequest(const MessageList& messages, std::shared_ptr<StopSignal> stop,
                          std::optional<double> temperature = std::nullopt) {
  StreamingRequest request;
  std::string model;
  {
    // One lock covers all the reads, so key, model and address belong together. It ends with this
    // block, so a slow request does not hold up the setters.
    Settings& s = settings();
    std::lock_guard lock(s.mutex);
    request.bearer_token = s.api_key;
    model = s.model;
    request.url = baseUrl(s.base_url) + "/chat/completions";
    request.connect_timeout = s.timeouts.connect;
    request.stall_timeout = s.timeouts.stall;
  }
  // A line break in the key would end the header line and start another one.
  if (hasControlCharacter(request.bearer_token))
    return RequestError{"the API key contains a line break or another control character",
                        RequestErrorKind::InvalidKey};
  request.body = requestBody(model, messages, temperature);
  request.stop = std::move(stop);
  return startStreamingRequest(request);
}

class DefaultService : public ChatService {
 public:
  RequestResult talkStream(const MessageList& messages, std::shared_ptr<StopSignal> stop) override {
    return chat::talkStream(messages, std::nullopt, std::move(stop));
  }
  int num_tokens_from_messages(const MessageList& messages) override {
    return chat::num_tokens_from_messages(messages);
  }
};

}  // namespace

// Stores the key unchecked; one with a control character is refused only when a chat request is
// made.
void setApiKey(std::string key) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.api_key = std::move(key);
}

void setModel(std::string name) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.model = name.empty() ? kDefaultModel : std::move(name);
}

void setBaseUrl(std::string base_url) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.base_url = base_url.empty() ? kDefaultBaseUrl : std::move(base_url);
}

std::optional<std::string> environmentBaseUrl() {
  const char* from_environment = std::getenv("OPENAI_BASE_URL");
  if (!from_environment || !*from_environment) return std::nullopt;
  return std::string(from_environment);
}

void setTimeouts(Timeouts timeouts) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.timeouts = timeouts;
}

Timeouts timeouts() {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  return s.timeouts;
}

ServiceAccess serviceAccess() {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  // Copies taken under one lock, so a setter on another thread cannot mix old and new values.
  return {baseUrl(s.base_url), s.api_key, s.timeouts};
}

RequestResult talkStream(const std::optional<MessageList>& messages,
                         const std::optional<std::string>& text, std::shared_ptr<StopSignal> stop) {
  RequestResult result;
  try {
    // With neither messages nor text, one user message with empty content is sent.
    result = makeRequest(messages ? *messages : MessageList{ChatMessage::user(text.value_or(""))},
                         std::move(stop));
  } catch (const std::exception& failure) {
    result = RequestError{failure.what()};
  }
  // A stop is the user's own doing, not a failure to report.
  if (const auto* error = std::get_if<RequestError>(&result);
      error && error->kind != RequestErrorKind::Stopped)
    std::cout << error->message + "\n" << std::flush;
  return result;
}

std::string completeText(const MessageList& messages, double temperature,
                         std::shared_ptr<StopSignal> stop) {
  // The signal is copied here, not moved, because it is read again after the stream has ended.
  RequestResult result = makeRequest(messages, stop, temperature);
  if (const auto* error = std::get_if<RequestError>(&result))
    throw std::runtime_error(error->message);
  auto& stream = std::get<std::unique_ptr<ReplyStream>>(result);
  std::string text;
  while (std::optional<std::string> chunk = stream->nextChunk()) text += deltaContent(*chunk);
  // Checked after the loop, so that text cut short by a stop is not returned as a whole reply.
  if (stop && stop->stopped()) throw std::runtime_error("the request was stopped");
  return text;
}

// Checks each level before going into it and reads the first choice only:
// {"choices":[{"delta":{"content":"Hi"}}]} gives "Hi".
std::string deltaContent(std::string_view chunk) {
  // Without exceptions, malformed JSON comes back as a discarded value, which is not an object and
  // so fails the next check.
  const auto json = nlohmann::json::parse(chunk, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object())
    throw StreamError("the chat service sent a chunk that is not a JSON object");
  // Looked for before the choices, since an error chunk without them would otherwise lose the
  // service's own message. A null error counts as none.
  if (const auto error = json.find("error"); error != json.end() && !error->is_null()) {
    if (error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string())
        throw StreamError(message->get<std::string>());
    }
    throw StreamError("the chat service reported an error: " + error->dump());
  }
  const auto choices = json.find("choices");
  if (choices == json.end() || !choices->is_array() || choices->empty())
    throw StreamError("a chunk of the reply has no choices");
  const auto& first = choices->front();
  // When the first choice is not an object, the is_object test below rejects it before delta is
  // dereferenced.
  const auto delta = first.is_object() ? first.find("delta") : first.end();
  if (!first.is_object() || delta == first.end() || !delta->is_object())
    throw StreamError("a chunk of the reply has no delta");
  const auto content = delta->find("content");
  // A delta without text is normal, for instance one that only names the role; it adds nothing to
  // the reply.
  if (content == delta->end() || content->is_null()) return {};
  if (!content->is_string()) throw StreamError("a chunk of the reply has content that is not text");
  return content->get<std::string>();
}

ChatService& defaultService() {
  // Never deleted, so a thread still running at exit can go on using it.
  static ChatService* const instance = new DefaultService;
  return *instance;
}

}  // namespace ostrelle::chat
