/*
 * Sends one blocking POST and gathers the answered sound in memory. requestSpeech() builds the
 * JSON body and headers, then runs the transfer on the calling thread. During curl_easy_perform(),
 * libcurl calls onData() to store bytes and onProgress() to look for a stop; both share one
 * Transfer. The outcome is judged only after the curl handle is freed.
 */
#include "chat/speech_request.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "chat/chat.h"

namespace ostrelle::chat {
namespace {

// Longest sound accepted: far above a spoken sentence, so a runaway answer cannot fill memory.
constexpr std::size_t kMaxSoundBytes = 64u << 20;

struct Transfer {
  std::string body;
  std::shared_ptr<StopSignal> stop;
  bool too_large = false;
};

// Returning less than was offered makes libcurl end with a write error; too_large lets
// requestSpeech() tell this case from other failures.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Checked before appending, so the body holds at most 67,108,864 bytes; error answers count too.
  if (transfer->body.size() + size * count > kMaxSoundBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, size * count);
  return size * count;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data moves, so a stop is
// noticed during a silent wait.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<const Transfer*>(user);
  return transfer->stop && transfer->stop->stopped() ? 1 : 0;
}

// The service's own error text when `body` is its JSON error, else the status and the body.
std::string errorText(long status, const std::string& body) {
  // Without exceptions, broken JSON gives a discarded value that is no object, so the plain status
  // text below is used.
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    const auto error = json.find("error");
    if (error != json.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string())
        return "HTTP " + std::to_string(status) + ": " + message->get<std::string>();
    }
  }
  return "HTTP " + std::to_string(status) + (body.empty() ? "" : ": " + body.substr(0, 200));
}

}  // namespace

std::string requestSpeech(const SpeechRequest& request) {
  // Runs once per process; a failed result is kept, so later calls throw as well.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) throw SpeechRequestError(curl_easy_strerror(init));
  const ServiceAccess access = serviceAccess();
  std::string base = request.base_url.value_or(access.base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A line break in the key would end the header early. The cast keeps bytes from 0x80 up from
  // comparing as negative where char is signed.
  for (const char c : access.api_key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      throw SpeechRequestError("the API key contains a line break or another control character");

  nlohmann::ordered_json body;
  body["model"] = request.model;
  body["input"] = request.input;
  body["voice"] = request.voice;
  body["response_format"] = request.response_format;
  const std::string text = body.dump();
  const std::string url = base + "/audio/speech";

  Transfer transfer;
  transfer.stop = request.stop;
  CURL* curl = curl_easy_init();
  if (!curl) throw SpeechRequestError("cannot start an HTTP transfer");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string authorization = "Authorization: Bearer " + access.api_key;
  if (!access.api_key.empty()) headers = curl_slist_append(headers, authorization.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer, so `text` must live until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Progress callbacks run only with this set to 0; without it a stop would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(access.timeouts.connect.count()));
  // Covers the whole transfer, connecting included; 0 would mean no limit.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (code == CURLE_ABORTED_BY_CALLBACK) throw SpeechRequestError("stopped");
  // Comes before the general check, which would report the refused write as a plain transport
  // error.
  if (transfer.too_large) throw SpeechRequestError("the speech endpoint sent too much sound");
  if (code != CURLE_OK)
    throw SpeechRequestError(std::string(curl_easy_strerror(code)) + " (" + url + ")");
  // libcurl counts an HTTP error answer as a completed transfer, so the status needs its own
  // check.
  if (status < 200 || status >= 300) throw SpeechRequestError(errorText(status, transfer.body));
  return std::move(transfer.body);
}

}  // namespace ostrelle::chat
