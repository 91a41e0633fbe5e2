#include "chat/streaming_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "chat/key_mask.h"
#include "chat/sse_reader.h"
#include "chat/surrogate_joiner.h"

namespace ostrelle::chat {
namespace {

using Clock = std::chrono::steady_clock;

// Longest part of a non-JSON error body that goes into the error text.
constexpr std::size_t kMaxBodyInError = 2000;
// Longest part of a success answer that is not a reply stream that goes into the error text:
// enough to recognise a portal's or a wrong service's page.
constexpr std::size_t kMaxBodyInNoStream = 200;

void initCurlOnce() {
  // Never cleaned up: detached exchange threads may still use libcurl at exit.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
}

std::string describeDuration(std::chrono::milliseconds duration) {
  char text[64];
  if (duration.count() % 1000 == 0) {
    std::snprintf(text, sizeof text, "%lld seconds",
                  static_cast<long long>(duration.count() / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.3g seconds", duration.count() / 1000.0);
  }
  return text;
}

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

// `text` with its control characters written as escapes, so it shows on one line.
std::string escapeControls(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// True for "text/event-stream", in any case, with or without parameters.
bool isEventStream(const std::string& content_type) {
  std::string type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  const std::size_t start = type.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  type.erase(0, start);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type == "text/event-stream";
}

// The message of a success answer that carries no reply: what was wrong, the content type
// and the start of the body.
std::string noStreamMessage(const char* problem, const std::string& content_type,
                            const std::string& body) {
  std::string text = std::string("the chat service ") + problem + " (";
  text += content_type.empty() ? "no content type" : "content type \"" + content_type + "\"";
  text += "): ";
  text += body.empty() ? "(no body)" : escapeControls(cutUtf8(body, kMaxBodyInNoStream));
  return text;
}

// The error of an error answer: the service's `error.message` when the body is such a
// JSON object (kind Status), else the status and the body text (kind NotJson).
RequestError errorAnswer(long status, const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    const auto error = json.find("error");
    if (error != json.end()) {
      if (error->is_string()) return {error->get<std::string>(), RequestErrorKind::Status, status};
      if (error->is_object()) {
        const auto message = error->find("message");
        if (message != error->end() && message->is_string() &&
            !message->get_ref<const std::string&>().empty())
          return {message->get<std::string>(), RequestErrorKind::Status, status};
      }
    }
  }
  std::string text = "HTTP " + std::to_string(status);
  std::string trimmed = body;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
    trimmed.pop_back();
  if (!trimmed.empty()) text += ": " + cutUtf8(trimmed, kMaxBodyInError);
  return {text, RequestErrorKind::NotJson, status};
}

// "host:port" of `url`, with the scheme's port when none is written; "" when unreadable.
std::string addressOf(const std::string& url) {
  CURLU* parts = curl_url();
  if (!parts) return {};
  std::string address;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    address = std::string(host) + ":" + port;
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parts);
  return address;
}

// The kind of a transport failure.
RequestErrorKind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return RequestErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return RequestErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return RequestErrorKind::Tls;
    default:
      return RequestErrorKind::Other;
  }
}

// One transfer on its own multi handle, driven by whoever waits for it: the caller of
// startStreamingRequest until the headers have come, then the reader of the stream.
class Transfer {
 public:
  explicit Transfer(const StreamingRequest& request)
      : url_(request.url),
        stop_(request.stop),
        stall_timeout_(request.stall_timeout),
        last_byte_(Clock::now()) {
    initCurlOnce();
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) {
      curl_easy_cleanup(easy_);
      curl_multi_cleanup(multi_);
      throw std::runtime_error("could not set up the HTTP client");
    }
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Accept: text/event-stream");
    headers_ = curl_slist_append(headers_, "Expect:");
    const std::string authorization = "Authorization: Bearer " + request.bearer_token;
    headers_ = curl_slist_append(headers_, authorization.c_str());
    error_buffer_[0] = '\0';

    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT,
                     "ostrelle/"
                     "0.1");
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi_, easy_);
    // A stop from another thread cuts the wait for the connection short.
    if (stop_) stop_->setWaker([multi = multi_] { curl_multi_wakeup(multi); });
  }

  ~Transfer() {
    if (stop_) stop_->setWaker({});
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool headersDone() const { return status_ != 0; }
  bool finished() const { return finished_; }
  long status() const { return status_; }
  bool success() const { return status_ >= 200 && status_ < 300; }
  // A success answer that is a server-sent-events stream; known once the headers are done.
  bool eventStream() const { return success() && isEventStream(content_type_); }
  const std::string& contentType() const { return content_type_; }
  // The body of an error answer, or the start of a success answer's body.
  const std::string& errorBody() const { return error_body_; }
  // The body of a success answer so far, up to kMaxBodyInNoStream bytes and a little more.
  const std::string& bodyStart() const { return body_start_; }
  std::deque<std::string>& events() { return events_; }
  bool stopped() const { return stopped_; }
  bool stopRequested() const { return stop_ && stop_->stopped(); }

  // Why the finished transfer failed; empty when it ended normally.
  std::string failure() const {
    if (stopped_) return "the request was stopped";
    if (stalled_) return "the chat service sent nothing for " + describeDuration(stall_timeout_);
    if (result_ == CURLE_OK) return {};
    if (error_buffer_[0] != '\0') return error_buffer_;
    return curl_easy_strerror(result_);
  }

  // The failure of a transfer that ended before the answer's headers.
  RequestError transportError() const {
    const std::string text = failure();
    if (text.empty()) return {"the chat service closed the connection without an answer"};
    RequestErrorKind kind = kindOf(result_);
    if (stopped_) kind = RequestErrorKind::Stopped;
    if (stalled_) kind = RequestErrorKind::Timeout;
    return {text, kind, 0, addressOf(url_)};
  }

  // Lets the transfer make progress: waits until the connection has something for it or
  // a short while has passed, then runs the callbacks for whatever arrived.
  void pump() {
    if (finished_) return;
    if (stop_ && stop_->stopped()) {
      stopped_ = true;
      finish(CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    int running = 0;
    CURLMcode code = curl_multi_perform(multi_, &running);
    if (code == CURLM_OK) collectResult();
    if (code != CURLM_OK) {
      finish(CURLE_FAILED_INIT);
      std::snprintf(error_buffer_, sizeof error_buffer_, "%s", curl_multi_strerror(code));
      return;
    }
    if (finished_ || !running) {
      if (!finished_) finish(CURLE_OK);
      return;
    }
    const auto quiet = Clock::now() - last_byte_;
    if (quiet >= stall_timeout_) {
      stalled_ = true;
      finish(CURLE_OPERATION_TIMEDOUT);
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall_timeout_ - quiet);
    const int wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000));
    code = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    if (code != CURLM_OK) {
      finish(CURLE_FAILED_INIT);
      std::snprintf(error_buffer_, sizeof error_buffer_, "%s", curl_multi_strerror(code));
    }
  }

 private:
  void collectResult() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_)
        finish(message->data.result);
    }
  }

  void finish(CURLcode result) {
    finished_ = true;
    result_ = result;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t length = size * count;
    self->last_byte_ = Clock::now();
    const std::string_view line(data, length);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {  // an interim 1xx answer is followed by another
        self->status_ = code;
        self->takeContentType();
      }
    }
    return length;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const std::size_t length = size * count;
    self->last_byte_ = Clock::now();
    if (self->status_ == 0) {  // headers without their closing line: take the code now
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &self->status_);
      self->takeContentType();
    }
    if (self->success() && self->body_start_.size() <= kMaxBodyInNoStream)
      self->body_start_.append(data, std::min(length, kMaxBodyInNoStream + 4));
    if (self->eventStream()) {
      std::vector<std::string> complete;
      self->reader_.feed(std::string_view(data, length), complete);
      for (auto& event : complete) self->events_.push_back(std::move(event));
    } else if (!self->success()) {
      self->error_body_.append(data, length);
    }
    return length;
  }

  void takeContentType() {
    const char* type = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type);
    content_type_ = type ? type : "";
  }

  std::string url_;
  std::shared_ptr<StopSignal> stop_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE];
  std::chrono::milliseconds stall_timeout_;
  Clock::time_point last_byte_;
  long status_ = 0;
  bool finished_ = false;
  bool stalled_ = false;
  bool stopped_ = false;
  CURLcode result_ = CURLE_OK;
  SseReader reader_;
  std::deque<std::string> events_;
  std::string content_type_;
  std::string error_body_;
  std::string body_start_;
};

class CurlReplyStream : public ReplyStream {
 public:
  CurlReplyStream(std::unique_ptr<Transfer> transfer, std::string key)
      : transfer_(std::move(transfer)), key_(std::move(key)) {}

  // Chunks come out mended (a character cut between its UTF-16 halves joined) and with the
  // key masked, so nothing downstream ever holds it.
  std::optional<std::string> nextChunk() override {
    while (ready_.empty()) {
      std::optional<std::string> data = nextEvent();
      if (!data) {
        if (std::optional<std::string> last = joiner_.finish()) ready_.push_back(std::move(*last));
        break;
      }
      for (std::string& chunk : joiner_.push(std::move(*data))) ready_.push_back(std::move(chunk));
    }
    if (ready_.empty()) return std::nullopt;
    std::string chunk = maskKey(std::move(ready_.front()), key_);
    ready_.pop_front();
    return chunk;
  }

 private:
  std::optional<std::string> nextEvent() {
    while (!ended_) {
      if (transfer_->stopRequested()) break;  // the user's stop ends the reply where it is
      auto& events = transfer_->events();
      if (!events.empty()) {
        std::string data = std::move(events.front());
        events.pop_front();
        if (data == "[DONE]") break;
        return data;
      }
      if (transfer_->finished()) {
        if (transfer_->stopped()) break;
        const std::string failure = transfer_->failure();
        if (!failure.empty()) throw StreamError(maskKey(failure, key_));
        break;
      }
      transfer_->pump();
    }
    ended_ = true;
    transfer_.reset();  // the rest of the answer, if any, is not read
    return std::nullopt;
  }

  std::unique_ptr<Transfer> transfer_;
  std::string key_;
  SurrogateJoiner joiner_;
  std::deque<std::string> ready_;
  bool ended_ = false;
};

}  // namespace

namespace {

// After a success status: the reply stream once its first event has come, else the request
// error of an answer that is no reply (a page, a JSON body, an empty stream).
RequestResult awaitFirstEvent(std::unique_ptr<Transfer> transfer, const std::string& key) {
  if (!transfer->eventStream()) {
    while (!transfer->finished() && transfer->bodyStart().size() <= kMaxBodyInNoStream)
      transfer->pump();
    if (transfer->stopped()) return transfer->transportError();
    return RequestError{noStreamMessage("did not answer with an event stream",
                                        transfer->contentType(), transfer->bodyStart()),
                        RequestErrorKind::NotEventStream, transfer->status()};
  }
  while (transfer->events().empty() && !transfer->finished()) transfer->pump();
  if (!transfer->events().empty())
    return std::make_unique<CurlReplyStream>(std::move(transfer), key);
  if (transfer->stopped()) return transfer->transportError();
  if (!transfer->failure().empty()) return transfer->transportError();
  return RequestError{noStreamMessage("ended its answer without any event", transfer->contentType(),
                                      transfer->bodyStart()),
                      RequestErrorKind::NotEventStream, transfer->status()};
}

}  // namespace

namespace {

RequestResult awaitAnswer(const StreamingRequest& request) {
  auto transfer = std::make_unique<Transfer>(request);
  while (!transfer->headersDone() && !transfer->finished()) transfer->pump();
  if (transfer->headersDone() && transfer->success())
    return awaitFirstEvent(std::move(transfer), request.bearer_token);
  if (!transfer->headersDone()) return transfer->transportError();
  while (!transfer->finished()) transfer->pump();
  if (transfer->stopped()) return transfer->transportError();
  return errorAnswer(transfer->status(), transfer->errorBody());
}

}  // namespace

RequestResult startStreamingRequest(const StreamingRequest& request) {
  RequestResult result = awaitAnswer(request);
  // A service that echoes the key it was given ("Incorrect API key provided: sk-…").
  if (auto* error = std::get_if<RequestError>(&result))
    error->message = maskKey(std::move(error->message), request.bearer_token);
  return result;
}

}  // namespace ostrelle::chat
