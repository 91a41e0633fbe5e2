// Exchanges through the process's own chat client: real token counts on the cl100k_base
// rank data, requests to a local chat service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "capture_output.h"
#include "conversation_fixtures.h"
#include "local_chat_server.h"
#include "test_support.h"

namespace ostrelle {
namespace {

using test::contentChunk;
using test::sseEvent;

// Joins a TalkExchange built without a service of its own to a chat server inside the test
// process. The environment variables steer the chat client to that server, while host, display and
// queue stay in memory, so a test can compare what was sent, saved and shown.
class RealServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Shared by the whole suite, so the rank data is copied once and not for each test.
    cache_ = new test::TempDir;
    std::filesystem::copy_file(test::encodingsDir() / "cl100k_base.tiktoken",
                               cache_->path() / "9b5ad71b2ce5302211f9c61530b329a4922fc6a4");
    ::setenv("TIKTOKEN_CACHE_DIR", cache_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("TIKTOKEN_CACHE_DIR");
    // The variable is unset first, so that it never names a directory whose owner is already gone.
    delete cache_;
  }

  // The proxy exemption keeps a proxy set on the developer's machine from taking requests meant
  // for 127.0.0.1. Both spellings are set because programs differ in which one they read.
  RealServiceTest()
      : base_url_("OPENAI_BASE_URL", server_.baseUrl()),
        no_proxy_("no_proxy", "127.0.0.1"),
        no_proxy_upper_("NO_PROXY", "127.0.0.1") {
    chat::setApiKey("sk-local");
    host_.setCurrent(ghost_);
    exchange_.setTypingPause(std::chrono::milliseconds(0));
    // An hour is far longer than any exchange here, so the thinking sign never appears among the
    // recorded calls, which tests compare by position and number.
    exchange_.setThinkingDelay(std::chrono::hours(1));
  }
  // The key is set through a free function and does not belong to the fixture, so it would
  // otherwise outlast the test.
  ~RealServiceTest() override { chat::setApiKey(""); }

  // The messages of the last request the service saw.
  nlohmann::json sentMessages() {
    // Holds only for handlers that call remember(); without a recorded request there is no JSON to
    // parse and this throws.
    return nlohmann::json::parse(server_.seen().body).at("messages");
  }

  static test::TempDir* cache_;
  // Must stay ahead of base_url_: members are built in the order of declaration, and base_url_
  // takes its value from the running server.
  test::LocalChatServer server_;
  test::ScopedEnv base_url_;
  test::ScopedEnv no_proxy_;
  test::ScopedEnv no_proxy_upper_;
  std::shared_ptr<const Ghost> ghost_ =
      std::make_shared<test::TestGhost>("tovani", FaceSymbols{{"[普通]", 0}, {"[笑い]", 1}});
  test::MemoryHost host_;
  test::RecordingDisplay display_;
  test::HeldQueue queue_;
  // Declared last and therefore destroyed first, before the host, display and queue that it refers
  // to.
  TalkExchange exchange_{host_, display_, queue_};
};
test::TempDir* RealServiceTest::cache_ = nullptr;

TEST_F(RealServiceTest, AStreamedReplyIsShownAndSaved) {
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request& req,
                                                  httplib::Response& res) {
    server_.remember(req);
    res.set_chunked_content_provider("text/event-stream", [](std::size_t, httplib::DataSink& sink) {
      for (const char* piece : {"[笑い]", "こんにちは、", "元気ですか?"}) {
        const std::string event = sseEvent(contentChunk(piece));
        sink.write(event.data(), event.size());
      }
      const std::string done = sseEvent("[DONE]");
      sink.write(done.data(), done.size());
      // Ends the chunked body. Without it the server would call the provider again and send the
      // three pieces once more.
      sink.done();
      return true;
    });
  });
  host_.setLog(*ghost_, {ghost_->Base()});
  exchange_.chatWithMessageStream_(ChatMessage::user("クリック"));

  // The base message and the event; the reply joins the log only after the stream.
  EXPECT_EQ(sentMessages().size(), 2u);
  EXPECT_EQ(host_.log(*ghost_),
            (MessageList{ghost_->Base(), ChatMessage::user("クリック"),
                         ChatMessage::assistant("[笑い]こんにちは、元気ですか?")}));
  queue_.runAll();
  EXPECT_EQ(display_.calls.front(), "surface:1");
  EXPECT_EQ(display_.calls.back(), "label:こんにちは、元気ですか?");
  EXPECT_FALSE(exchange_.talking);
}

// A port on 127.0.0.1 on which nothing listens.
int closedPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, which lets bind choose a free one; getsockname then
  // reads back which it was. The socket never listens.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  // The port is stored in network byte order, while callers put it into an address as a plain
  // number.
  return ntohs(address.sin_port);
}

TEST_F(RealServiceTest, EachRequestFailureIsShownInJapaneseWithTheServicesOwnText) {
  struct FailureCase {
    const char* name;
    int status;  // 0: the base address or the stall decides
    std::string body;
    std::string content_type;
    std::string advice;  // a part of the Japanese line
    std::string detail;  // the second line; empty: only that there is one
    std::string base_url = {};
  };
  const std::string json_error = R"({"error":{"message":"Incorrect API key provided."}})";
  // The message is pasted into the JSON as it stands, so it must not contain quotes, backslashes
  // or line breaks.
  auto service_error = [](const std::string& message) {
    return R"({"error":{"message":")" + message + R"("}})";
  };
  // Asked for once, because one case needs the same number in its address and in the advice it
  // expects.
  const int closed = closedPort();
  const std::vector<FailureCase> cases = {
      {"401", 401, json_error, "application/json", "「APIキーを登録」から登録し直して",
       "Incorrect API key provided."},
      {"403", 403, service_error("Country not supported"), "application/json",
       "キーの権限とアカウントの設定", "Country not supported"},
      {"404", 404, service_error("The model does not exist"), "application/json",
       "ベースアドレスとモデル名を確かめて", "The model does not exist"},
      {"429", 429, service_error("Rate limit reached"), "application/json",
       "利用の上限に達しました", "Rate limit reached"},
      {"500", 500, service_error("The server had an error"), "application/json",
       "チャットサービスの側でエラーが起きました", "The server had an error"},
      {"503 without JSON", 503, "<html>busy</html>", "text/html",
       "もう一度試してください。（HTTP 503）", "HTTP 503: <html>busy</html>"},
      {"400 without JSON", 400, "Bad request\n", "text/plain", "読めない答えが返りました",
       "HTTP 400: Bad request"},
      {"400 with JSON", 400, service_error("Invalid messages"), "application/json",
       "要求を受け付けませんでした。（HTTP 400）", "Invalid messages"},
      {"no server", 0, "", "",
       "チャットサービス（127.0.0.1:" + std::to_string(closed) +
           "）に接続できませんでした。サーバーが動いているか、ネットワークを確かめてください。",
       "", "http://127.0.0.1:" + std::to_string(closed) + "/v1"},
      {"TLS to a plain server", 0, "", "", "安全な接続ができませんでした", "",
       "https://127.0.0.1:" + std::to_string(server_.port()) + "/v1"},
      {"no answer in time", 0, "stall", "", "応答が時間内にありませんでした",
       "the chat service sent nothing for 0.3 seconds"},
  };
  chat::setTimeouts({.connect = std::chrono::seconds(5), .stall = std::chrono::milliseconds(300)});
  // The handler runs on a server thread while the test thread picks the case, hence the atomic.
  // The pointer is set before the request goes out, and cases outlives the loop.
  std::atomic<const FailureCase*> current{nullptr};
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    const FailureCase& c = *current.load();
    // Nothing is sent before the wait, so the client's limit of 300 ms ends the exchange. This
    // case stands last in the list, so no later case runs while its handler is still blocked.
    if (c.body == "stall") {
      server_.release.wait();
      return;
    }
    res.status = c.status;
    res.set_content(c.body, c.content_type.c_str());
  });
  const MessageList stored = {ghost_->Base()};
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    // Only the stalling case waits for the short stall limit; the others get time enough
    // for their own answer (a TLS handshake refused by a plain server) on a loaded machine.
    chat::setTimeouts(
        {.connect = std::chrono::seconds(5),
         .stall = c.body == "stall" ? std::chrono::milliseconds(300) : std::chrono::seconds(20)});
    // Lives for one pass of the loop. The stalling case names no address of its own and relies on
    // the local server's address being back after the two cases that change it.
    std::optional<test::ScopedEnv> base;
    if (!c.base_url.empty()) base.emplace("OPENAI_BASE_URL", c.base_url);
    host_.setLog(*ghost_, stored);
    display_.calls.clear();
    const test::CapturedOutput printed = test::captureOutput(
        [&] { exchange_.chatWithMessageStream_(ChatMessage::user("クリック")); });
    EXPECT_EQ(host_.log(*ghost_), stored);
    EXPECT_FALSE(exchange_.talking);
    queue_.runAll();
    // Heading, advice and detail arrive as one post, so the balloon never shows a part of the
    // message.
    ASSERT_EQ(display_.calls.size(), 1u);
    const std::string heading = "label:エラーが発生しました。\n\n";
    ASSERT_TRUE(display_.calls[0].starts_with(heading)) << display_.calls[0];
    const std::string text = display_.calls[0].substr(heading.size());
    // The first line break after the heading parts the Japanese advice from the detail. The detail
    // is taken to the end of the text and so may hold further breaks.
    const std::size_t line_end = text.find('\n');
    ASSERT_NE(line_end, std::string::npos) << text;
    EXPECT_NE(text.substr(0, line_end).find(c.advice), std::string::npos) << text;
    const std::string detail = text.substr(line_end + 1);
    if (c.detail.empty())
      EXPECT_FALSE(detail.empty());
    else
      EXPECT_EQ(detail, c.detail);
    // Standard output gets the service's text once; standard error one line that says so.
    EXPECT_EQ(printed.out, detail + "\n");
    EXPECT_TRUE(printed.err.starts_with("exchange failed: request refused")) << printed.err;
    EXPECT_EQ(std::count(printed.err.begin(), printed.err.end(), '\n'), 1) << printed.err;
  }
  // The limits belong to the chat client and not to the fixture, so the short or long ones would
  // carry over into the tests that follow.
  chat::setTimeouts({});
}

TEST_F(RealServiceTest, AStreamThatBreaksOffKeepsTheShownTextWithANoteAndSavesNothing) {
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
          // The chunk has 17 characters, 4 of them the face symbol. It needs at least ten, or
          // nothing would be out before the break and there would be no shown text to keep.
          const std::string first = sseEvent(contentChunk("[笑い]こんにちは、今日はいい天気"));
          sink.write(first.data(), first.size());
          // Since done() was not called, the chunked body lacks its closing chunk, and the client
          // sees a broken stream instead of a short reply.
          return false;  // the connection goes down
        });
  });
  const MessageList stored = {ghost_->Base()};
  host_.setLog(*ghost_, stored);
  const std::string reported = test::captureOutput([&] {
                                 exchange_.chatWithMessageStream_(ChatMessage::user("クリック"));
                               }).err;
  EXPECT_TRUE(reported.starts_with("exchange failed: ostrelle::chat::StreamError: ")) << reported;
  // A broken stream saves neither the event nor the text already shown, so the log is still the
  // one stored before.
  EXPECT_EQ(host_.log(*ghost_), stored);
  EXPECT_FALSE(exchange_.talking);
  queue_.runAll();
  // One chunk types one character while the stream runs; then it broke.
  EXPECT_EQ(display_.calls.back(), "label:こ\n（通信が途切れました）");
}

TEST_F(RealServiceTest, AStopClosesTheConnectionAndTheNextEventRuns) {
  // Set by the callback given along with the content provider, which the server calls when it lets
  // go of the response. The provider never calls done() and gives up only when it can no longer
  // write, so the flag shows that the client closed the connection.
  std::atomic<bool> connection_closed{false};
  server_.server.Post(
      "/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        server_.remember(req);
        // One handler serves both exchanges. Only the second request contains "next", so it gets a
        // short complete reply while the first gets an endless one.
        if (req.body.find("next") != std::string::npos) {
          res.set_content(sseEvent(contentChunk("はい")) + sseEvent("[DONE]"), "text/event-stream");
          return;
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [&](std::size_t, httplib::DataSink& sink) {
              // Twenty characters, so the first event alone passes the ten that start a release,
              // and text appears without waiting for more.
              const std::string event = sseEvent(contentChunk("0123456789abcdefghij"));
              if (!sink.write(event.data(), event.size())) return false;
              // Paces the endless stream; the check after it notices a closed connection without
              // needing another failed write.
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              return sink.is_writable();
            },
            [&](bool) { connection_closed = true; });
      });
  host_.setLog(*ghost_, {ghost_->Base()});
  // chatWithMessageStream_ returns only when the exchange is over, so it needs a thread of its own
  // for the test to stop it from outside.
  std::thread exchange([&] { exchange_.chatWithMessageStream_(ChatMessage::user("first")); });
  ASSERT_TRUE(test::eventually([&] { return queue_.pending() > 0; }));  // text is shown
  exchange_.stopTalking();
  exchange.join();  // ends at once, though the service would go on for ever
  EXPECT_FALSE(exchange_.talking);
  EXPECT_TRUE(test::eventually([&] { return connection_closed.load(); }));
  queue_.runAll();
  const MessageList log = *host_.log(*ghost_);
  // The base message, the event and the partial reply: a stop saves what was shown, unlike a
  // stream that breaks off.
  ASSERT_EQ(log.size(), 3u);
  const std::string shown = *log[2].find("content");
  EXPECT_FALSE(shown.empty());
  // What was shown is what is kept; the balloon says that it was stopped.
  const auto last_label =
      std::find_if(display_.calls.rbegin(), display_.calls.rend(),
                   [](const std::string& call) { return call.starts_with("label:"); });
  ASSERT_NE(last_label, display_.calls.rend());
  EXPECT_EQ(*last_label, "label:" + shown + "\n（止めました）");

  // The stop must apply to the running exchange alone; if it lingered, this one would end without
  // its reply.
  exchange_.chatWithMessageStream_(ChatMessage::user("next"));
  EXPECT_EQ(host_.log(*ghost_)->back(), ChatMessage::assistant("はい"));
}

TEST_F(RealServiceTest, ALogCountingExactlyTheLimitIsSentWhole) {
  server_.server.Post("/v1/chat/completions",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        server_.remember(req);
                        // A stream with no text leaves nothing to save, so the stored log stays as
                        // it was set and only the request matters.
                        res.set_content(sseEvent("[DONE]"), "text/event-stream");
                      });
  // Each " a" is one token of its own, so the filler sets the count exactly.
  const auto log_with = [&](int filler_tokens) {
    std::string filler;
    for (int i = 0; i < filler_tokens; ++i) filler += " a";
    return MessageList{ghost_->Base(), ChatMessage::assistant(filler)};
  };
  const ChatMessage event = ChatMessage::user("こんにちは");
  MessageList probe = log_with(0);
  probe.push_back(event);
  // The probe has an empty filler, so its count covers both other messages and the overhead of all
  // three. Were it 40 under a limit of 3200, spare would be 3160 and the full log exactly 3200.
  const int spare = TalkExchange::kTokenLimit - chat::num_tokens_from_messages(probe);
  ASSERT_GT(spare, 0);
  MessageList full = log_with(spare);
  full.push_back(event);
  // Confirms the one-token assumption before anything rests on it; if the filler counted
  // differently, the test would stop here and not at a puzzling message count.
  ASSERT_EQ(chat::num_tokens_from_messages(full), TalkExchange::kTokenLimit);

  host_.setLog(*ghost_, log_with(spare));
  exchange_.chatWithMessageStream_(event);
  EXPECT_EQ(sentMessages().size(), 3u);

  // One token over the limit drops the oldest message after the base as a whole, not a single
  // token of it. That message is the filler, so the base and the event remain.
  host_.setLog(*ghost_, log_with(spare + 1));
  exchange_.chatWithMessageStream_(event);
  const nlohmann::json sent = sentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at("content"), "こんにちは");
}

TEST_F(RealServiceTest, TheProgramEndsCleanlyWhileAnExchangeWaitsForTheService) {
  // This style starts the test program afresh for the child and runs the test there from its
  // beginning, fixture included. A plain fork would copy only the calling thread and leave the
  // server's threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.server.Post("/v1/chat/completions",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        server_.remember(req);
                        res.set_chunked_content_provider(
                            "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
                              // Thirteen characters, enough to start showing text, so the exchange
                              // is in the middle of a reply when the service falls silent.
                              const std::string event = sseEvent(contentChunk("0123456789abc"));
                              sink.write(event.data(), event.size());
                              server_.release.wait();  // and then nothing more
                              return false;
                            });
                      });
  host_.setLog(*ghost_, {ghost_->Base()});
  // The controller is made with new and deleted by hand because std::exit does not destroy local
  // objects. The exchange's thread is still waiting for the service at that point, and a crash or
  // abort on the way out would give something other than exit code 0.
  EXPECT_EXIT(
      {
        auto* exchange = new TalkExchange(host_, display_, queue_);
        exchange->chatBackground_(ChatMessage::user("hi"));
        test::eventually([&] { return !server_.seen().body.empty(); });
        delete exchange;  // the window side goes first when the program ends
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrelle
