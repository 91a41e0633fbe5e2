// Exchanges through the process's own chat client: real token counts on the cl100k_base
// rank data, requests to a local chat service.
#include <gtest/gtest.h>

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

class RealServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cache_ = new test::TempDir;
    std::filesystem::copy_file(test::encodingsDir() / "cl100k_base.tiktoken",
                               cache_->path() / "9b5ad71b2ce5302211f9c61530b329a4922fc6a4");
    ::setenv("TIKTOKEN_CACHE_DIR", cache_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("TIKTOKEN_CACHE_DIR");
    delete cache_;
  }

  RealServiceTest()
      : base_url_("OPENAI_BASE_URL", server_.baseUrl()),
        no_proxy_("no_proxy", "127.0.0.1"),
        no_proxy_upper_("NO_PROXY", "127.0.0.1") {
    chat::setApiKey("sk-local");
    host_.setCurrent(ghost_);
    exchange_.setTypingPause(std::chrono::milliseconds(0));
  }
  ~RealServiceTest() override { chat::setApiKey(""); }

  // The messages of the last request the service saw.
  nlohmann::json sentMessages() {
    return nlohmann::json::parse(server_.seen().body).at("messages");
  }

  static test::TempDir* cache_;
  test::LocalChatServer server_;
  test::ScopedEnv base_url_;
  test::ScopedEnv no_proxy_;
  test::ScopedEnv no_proxy_upper_;
  std::shared_ptr<const Ghost> ghost_ =
      std::make_shared<test::TestGhost>("tovani", FaceSymbols{{"[普通]", 0}, {"[笑い]", 1}});
  test::MemoryHost host_;
  test::RecordingDisplay display_;
  test::HeldQueue queue_;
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
      sink.done();
      return true;
    });
  });
  host_.setLog(*ghost_, {ghost_->Base()});
  exchange_.chatWithMessageStream_(ChatMessage::user("クリック"));

  EXPECT_EQ(sentMessages().size(), 2u);
  EXPECT_EQ(host_.log(*ghost_),
            (MessageList{ghost_->Base(), ChatMessage::user("クリック"),
                         ChatMessage::assistant("[笑い]こんにちは、元気ですか?")}));
  queue_.runAll();
  EXPECT_EQ(display_.calls.front(), "surface:1");
  EXPECT_EQ(display_.calls.back(), "label:こんにちは、元気ですか?");
  EXPECT_FALSE(exchange_.talking);
}

TEST_F(RealServiceTest, ARequestErrorIsPrintedByTheClientAndByThePresentation) {
  server_.server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"error":{"message":"Incorrect API key provided."}})", "application/json");
  });
  const MessageList stored = {ghost_->Base()};
  host_.setLog(*ghost_, stored);
  const auto chat = [&] { exchange_.chatWithMessageStream_(ChatMessage::user("クリック")); };
  EXPECT_EQ(test::captureOutput(chat).out,
            "Incorrect API key provided.\nIncorrect API key provided.\n");
  EXPECT_EQ(host_.log(*ghost_), stored);
  queue_.runAll();
  EXPECT_EQ(
      display_.calls,
      (std::vector<std::string>{"label:エラーが発生しました。\n\nIncorrect API key provided."}));
  EXPECT_FALSE(exchange_.talking);
}

TEST_F(RealServiceTest, ALogCountingExactlyTheLimitIsSentWhole) {
  server_.server.Post("/v1/chat/completions",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        server_.remember(req);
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
  const int spare = TalkExchange::kTokenLimit - chat::num_tokens_from_messages(probe);
  ASSERT_GT(spare, 0);
  MessageList full = log_with(spare);
  full.push_back(event);
  ASSERT_EQ(chat::num_tokens_from_messages(full), TalkExchange::kTokenLimit);

  host_.setLog(*ghost_, log_with(spare));
  exchange_.chatWithMessageStream_(event);
  EXPECT_EQ(sentMessages().size(), 3u);

  host_.setLog(*ghost_, log_with(spare + 1));
  exchange_.chatWithMessageStream_(event);
  const nlohmann::json sent = sentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at("content"), "こんにちは");
}

TEST_F(RealServiceTest, TheProgramEndsCleanlyWhileAnExchangeWaitsForTheService) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server_.server.Post("/v1/chat/completions",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        server_.remember(req);
                        res.set_chunked_content_provider(
                            "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
                              const std::string event = sseEvent(contentChunk("0123456789abc"));
                              sink.write(event.data(), event.size());
                              server_.release.wait();  // and then nothing more
                              return false;
                            });
                      });
  host_.setLog(*ghost_, {ghost_->Base()});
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
