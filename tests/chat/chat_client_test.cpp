/*
 * Tests the chat client over real HTTP against a server in the same process, and the reading of
 * single chunks without one. The fixture points the client at the server; a test then registers a
 * handler, makes a request and checks what the server saw, what the stream yields and what was
 * printed. Handlers run on the server's threads, so the state they share with a test goes through
 * atomics, gates or the server's locked record of the last request. A handler has to be registered
 * before the request that needs it.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_output.h"
#include "chat/chat.h"
#include "local_chat_server.h"
#include "test_support.h"
#include "throws.h"

namespace ostrelle::chat {
namespace {

using test::LocalChatServer;
using test::sseEvent;

constexpr const char* kKey = "sk-test-0123456789";

// The innermost braces make objects and the pair around them an array of one, so the result is
// {"choices":[{...}]}. dump() escapes line breaks, so the text stays on one data line of an event.
std::string chunk(const std::string& content) {
  return nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump();
}

// Points the client at a local server with a known key, and puts the settings back after.
class ChatClientTest : public ::testing::Test {
 protected:
  // The base address ends in a slash on purpose: the tests expect the path /v1/chat/completions,
  // without a doubled slash. Both spellings of the no_proxy variable are set so that a proxy
  // configured on the machine does not catch requests to 127.0.0.1.
  ChatClientTest()
      : base_url_("OPENAI_BASE_URL", server_.baseUrl() + "/"),
        no_proxy_("no_proxy", "127.0.0.1"),
        no_proxy_upper_("NO_PROXY", "127.0.0.1") {
    setApiKey(kKey);
  }
  ~ChatClientTest() override {
    setModel("");
    setBaseUrl("");
    setTimeouts({});
    setApiKey("");
  }

  // Moves the stream out of the result. An error is recorded with its message and gives a null
  // pointer, because a gtest ASSERT cannot leave a function that returns a value. Callers
  // therefore check the pointer with ASSERT_TRUE before they use it.
  std::unique_ptr<ReplyStream> expectStream(RequestResult result) {
    if (auto* error = std::get_if<RequestError>(&result)) {
      ADD_FAILURE() << "request error: " << error->message;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<ReplyStream>>(result));
  }

  // A request whose body holds "before" gets no answer at all; any other gets one chunk of
  // its stream and then nothing more, until the server is released.
  void serveStallingAnswers() {
    // The test chooses the branch by the text it sends, which ends up in the body: "before" stalls
    // ahead of the answer, "during" stalls inside it.
    server_.server.Post("/v1/chat/completions",
                        [&](const httplib::Request& req, httplib::Response& res) {
                          server_.remember(req);
                          if (req.body.find("before") != std::string::npos) {
                            server_.release.wait();
                            return;
                          }
                          // The provider runs after the handler has returned, so it uses nothing
                          // local to the handler, only the fixture's server_.
                          res.set_chunked_content_provider(
                              "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
                                const std::string first = sseEvent(chunk("one"));
                                sink.write(first.data(), first.size());
                                server_.release.wait();
                                return false;
                              });
                        });
  }

  // Declared before the ScopedEnv members because base_url_ is built from its address. Members are
  // initialised in the order of declaration, whatever the initialiser list says.
  LocalChatServer server_;
  test::ScopedEnv base_url_;
  test::ScopedEnv no_proxy_;
  test::ScopedEnv no_proxy_upper_;
};

TEST_F(ChatClientTest, SendsTheModelTheMessagesUnchangedAndStream) {
  server_.server.Post(
      "/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        server_.remember(req);
        res.set_content(sseEvent(chunk("hi")) + sseEvent("[DONE]"), "text/event-stream");
      });
  // The second message has its content before its role. The body below is compared as text, so the
  // order of the keys must survive as well as their values.
  const MessageList messages = {
      {{{"role", "system"}, {"content", "ペルソナ"}, {"name", "tovani"}}},
      {{{"content", "first content, then role"}, {"role", "user"}}},
  };
  auto stream = expectStream(talkStream(messages));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->nextChunk(), chunk("hi"));
  // [DONE] ends the stream and is not handed out as a chunk.
  EXPECT_EQ(stream->nextChunk(), std::nullopt);

  const auto seen = server_.seen();
  EXPECT_EQ(seen.path, "/v1/chat/completions");
  EXPECT_EQ(seen.authorization, std::string("Bearer ") + kKey);
  EXPECT_EQ(seen.content_type, "application/json");
  EXPECT_EQ(seen.body, R"({"model":"gpt-3.5-turbo","messages":[)"
                       R"({"role":"system","content":"ペルソナ","name":"tovani"},)"
                       R"({"content":"first content, then role","role":"user"}],"stream":true})");

  // A text alone becomes one user message; a set model replaces the default.
  setModel("gpt-4o-mini");
  stream = expectStream(talkStream(std::nullopt, std::string("t")));
  ASSERT_TRUE(stream);
  EXPECT_EQ(server_.seen().body,
            R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"t"}],"stream":true})");
}

// The background request of the memory: the temperature is sent, the reply is read whole,
// and a failure is thrown, never printed.
TEST_F(ChatClientTest, CompleteTextSendsTheTemperatureAndReadsTheWholeReply) {
  // Written by the test between its two requests and read by the handler on a server thread, hence
  // atomic.
  std::atomic<int> status{200};
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request& req,
                                                  httplib::Response& res) {
    server_.remember(req);
    if (status != 200) {
      res.status = status;
      res.set_content(R"({"error":{"message":"The model is overloaded."}})", "application/json");
      return;
    }
    // The reply is cut in the middle of its heading, so the two parts must be joined with nothing
    // between them, and the line break inside the second must come through.
    res.set_content(
        sseEvent(chunk("【これまでの")) + sseEvent(chunk("物語】\n話した")) + sseEvent("[DONE]"),
        "text/event-stream");
  });
  std::string text;
  const auto printed =
      test::captureOutput([&] { text = completeText({ChatMessage::user("まとめて")}, 0.2); });
  EXPECT_EQ(text, "【これまでの物語】\n話した");
  // The temperature comes last, after "stream". The bodies checked in the test above, made by
  // talkStream, have none.
  EXPECT_EQ(server_.seen().body, R"({"model":"gpt-3.5-turbo","messages":[)"
                                 R"({"role":"user","content":"まとめて"}],"stream":true,)"
                                 R"("temperature":0.2})");
  // The same handler now answers with an error. completeText has to throw with the service's
  // message in the text, and the check on both outputs at the end shows that neither call printed
  // anything.
  status = 503;
  const auto failed = test::captureOutput([&] {
    EXPECT_TRUE(test::throwsContaining<std::runtime_error>(
        [&] { completeText({ChatMessage::user("まとめて")}, 0.2); }, "The model is overloaded."));
  });
  EXPECT_EQ(printed.out + failed.out, "");
}

// The same handler serves two paths, so the path that the server saw tells which of the two
// addresses the client used.
TEST_F(ChatClientTest, TheSetBaseAddressServesUnlessTheEnvironmentNamesOne) {
  for (const char* path : {"/v1/chat/completions", "/other/chat/completions"})
    server_.server.Post(path, [&](const httplib::Request& req, httplib::Response& res) {
      server_.remember(req);
      res.set_content(sseEvent("[DONE]"), "text/event-stream");
    });
  setBaseUrl(server_.baseUrl().substr(0, server_.baseUrl().size() - 3) + "/other/");
  // The stream is dropped unread. That is enough, because a stream comes back only once the
  // service has begun to answer, and by then the handler has stored the request. [DONE] alone
  // counts as an event, so this is not the error for an answer without any.
  ASSERT_TRUE(expectStream(talkStream(std::nullopt, std::string("t"))));
  EXPECT_EQ(server_.seen().path, "/v1/chat/completions") << "OPENAI_BASE_URL wins";
  EXPECT_EQ(environmentBaseUrl(), server_.baseUrl() + "/");
  {
    // With the variable unset, the address given to setBaseUrl takes over, and environmentBaseUrl
    // reports nothing rather than that address.
    test::ScopedEnv unset("OPENAI_BASE_URL", std::nullopt);
    EXPECT_EQ(environmentBaseUrl(), std::nullopt);
    ASSERT_TRUE(expectStream(talkStream(std::nullopt, std::string("t"))));
    EXPECT_EQ(server_.seen().path, "/other/chat/completions");
  }
}

TEST_F(ChatClientTest, ReturnsOnceTheReplyBeginsAndYieldsChunksAsTheyArrive) {
  test::Gate first_read;
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
          // A line that begins with a colon is a comment in an event stream. It must not come out
          // as a chunk, so the first one read is "one".
          const std::string first = ": comment\n\n" + sseEvent(chunk("one"));
          sink.write(first.data(), first.size());
          first_read.wait();  // the rest only after the client has shown the first chunk
          // The next event is cut in the middle, and two events share one write.
          const std::string rest =
              sseEvent(chunk("two")) + sseEvent(chunk("three")) + sseEvent("[DONE]");
          // Seven bytes are "data: {", so the cut falls just after the JSON's opening brace. The
          // second write holds the rest of that event, the whole next one and [DONE].
          sink.write(rest.data(), 7);
          sink.write(rest.data() + 7, rest.size() - 7);
          sink.done();
          return true;
        });
  });
  auto stream = expectStream(talkStream(MessageList{ChatMessage::user("hello")}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->nextChunk(), chunk("one"));
  // Up to here the server has sent only the first event; its provider waits at this gate before it
  // writes the others.
  first_read.open();
  EXPECT_EQ(stream->nextChunk(), chunk("two"));
  EXPECT_EQ(stream->nextChunk(), chunk("three"));
  EXPECT_EQ(stream->nextChunk(), std::nullopt);
  // Reading again after the end gives the end again, not an error.
  EXPECT_EQ(stream->nextChunk(), std::nullopt);
}

TEST_F(ChatClientTest, AnErrorAnswerGivesTheServicesMessagePrintedOnce) {
  struct ErrorCase {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
  };
  // The message is taken from error.message, or from error itself if that is a string. Otherwise
  // it is the status with the body, less the line break at its end, or the status alone if the
  // body is empty.
  const std::vector<ErrorCase> cases = {
      {401, R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error"}})",
       "application/json", "Incorrect API key provided."},
      {429, R"({"error":"Rate limited"})", "application/json", "Rate limited"},
      {502, "Bad gateway\n", "text/plain", "HTTP 502: Bad gateway"},
      {500, "", "text/plain", "HTTP 500"},
      // A service that echoes the key it was given shows only its first and last four.
      {401,
       R"({"error":{"message":"Incorrect API key provided: sk-test-0123456789. See the docs."}})",
       "application/json", "Incorrect API key provided: sk-t…6789. See the docs."},
      {401, "bad key sk-test-0123456789 (sk-test-0123456789)", "text/plain",
       "HTTP 401: bad key sk-t…6789 (sk-t…6789)"},
  };
  // Points into the constant vector above, whose elements stay where they are. It is set before
  // each request, so the handler on the server's thread answers with the case being tested.
  std::atomic<const ErrorCase*> current{nullptr};
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    const ErrorCase& c = *current.load();
    res.status = c.status;
    res.set_content(c.body, c.content_type.c_str());
  });
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.status);
    current = &c;
    std::optional<RequestResult> result;
    const auto request = [&] {
      result.emplace(talkStream(MessageList{ChatMessage::user("hello")}));
    };
    const std::string printed = test::captureOutput(request).out;
    const auto* error = std::get_if<RequestError>(&*result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
    // The whole output is compared, so a message printed twice or with anything around it fails
    // here.
    EXPECT_EQ(printed, c.message + "\n");
  }
}

// Each chunk as the service sent it, and the reply text read from the chunks given back.
TEST_F(ChatClientTest, ChunksComeBackWithCutCharactersJoinedAndTheKeyMasked) {
  const std::vector<std::string> sent = {
      R"({"choices":[{"delta":{"content":"a\ud83d"}}]})",  // 😀 cut between its halves
      R"({"choices":[{"delta":{"content":"\ude00b\ud83d"}}]})",
      R"({"choices":[{"delta":{"content":"c"}}]})",  // no low half for b's: U+FFFD
      chunk(std::string("key ") + kKey),
      R"({"choices":[{"delta":{"content":"\ud83d"}}]})",  // alone at the end
  };
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    std::string body;
    for (const std::string& data : sent) body += sseEvent(data);
    res.set_content(body + sseEvent("[DONE]"), "text/event-stream");
  });
  auto stream = expectStream(talkStream(MessageList{ChatMessage::user("hello")}));
  ASSERT_TRUE(stream);
  std::string text;
  while (std::optional<std::string> data = stream->nextChunk()) text += deltaContent(*data) + "|";
  // The bars show where each chunk ended. The first chunk's high half takes its low half from the
  // start of the second, so the emoji belongs to the first and the second begins at "b". A chunk
  // that ends in a high half can thus be completed only when the next one, or the end, is known.
  // The halves left without a partner each become U+FFFD.
  EXPECT_EQ(text, "a😀|b\uFFFD|c|key sk-t…6789|\uFFFD|");
}

// A wrong base address or a captive portal answers 200 with a page of its own: that must
// reach the user as a failure, not as silence.
TEST_F(ChatClientTest, ASuccessThatIsNotAnEventStreamIsARequestError) {
  struct AnswerCase {
    std::string content_type;
    std::string body;
    std::optional<std::string> message;  // std::nullopt: a stream with chunk("ok")
  };
  // There are 66 characters before the first x. The message quotes 200 characters of the body, so
  // 134 x's are left and "…" marks the cut. The line breaks and the tab count as one character
  // each, though they are shown as two.
  const std::string page =
      "<!DOCTYPE html>\n<html><head><title>Sign in</title></head>\r\n\t<body>" +
      std::string(300, 'x') + "</body></html>";
  // The last case is a proper stream: the content type is compared without regard to case or to
  // what follows the semicolon. The two before it have the right type but hold no event, so they
  // fail as well, with the body quoted or "(no body)".
  const std::vector<AnswerCase> cases = {
      {"text/html; charset=utf-8", page,
       "the chat service did not answer with an event stream (content type \"text/html; "
       "charset=utf-8\"): <!DOCTYPE html>\\n<html><head><title>Sign "
       "in</title></head>\\r\\n\\t<body>" +
           std::string(200 - 66, 'x') + "…"},
      {"application/json", R"({"id":"c1","object":"chat.completion"})",
       "the chat service did not answer with an event stream (content type "
       "\"application/json\"): {\"id\":\"c1\",\"object\":\"chat.completion\"}"},
      {"text/plain", "plain",
       "the chat service did not answer with an event stream (content type \"text/plain\"): plain"},
      {"text/event-stream", R"({"choices":[]})",
       "the chat service ended its answer without any event (content type "
       "\"text/event-stream\"): {\"choices\":[]}"},
      {"text/event-stream", "",
       "the chat service ended its answer without any event (content "
       "type \"text/event-stream\"): (no body)"},
      {"Text/Event-Stream ; charset=UTF-8", sseEvent(chunk("ok")) + sseEvent("[DONE]"),
       std::nullopt},
  };
  std::atomic<const AnswerCase*> current{nullptr};
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    const AnswerCase& c = *current.load();
    res.body = c.body;
    res.set_header("Content-Type", c.content_type);
  });
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.body.substr(0, 40));
    current = &c;
    std::optional<RequestResult> answered;
    const std::string printed = test::captureOutput([&] {
                                  answered = talkStream(MessageList{ChatMessage::user("hello")});
                                }).out;
    // Moved out of the optional because the stream inside is held by a unique_ptr, which
    // expectStream takes over.
    RequestResult result = std::move(*answered);
    if (!c.message) {
      auto stream = expectStream(std::move(result));
      ASSERT_TRUE(stream);
      EXPECT_EQ(stream->nextChunk(), chunk("ok"));
      EXPECT_EQ(printed, "");
      continue;
    }
    const auto* error = std::get_if<RequestError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, *c.message);
    EXPECT_EQ(printed, *c.message + "\n");
  }
}

TEST_F(ChatClientTest, TransportFailureGivesTheTransportsMessage) {
  // A port on which nothing listens.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one and getsockname tells which. Closing the socket
  // leaves nothing to accept a connection there.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  test::ScopedEnv base("OPENAI_BASE_URL",
                       "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1");

  std::optional<RequestResult> result;
  const auto request = [&] { result.emplace(talkStream(std::nullopt, std::string("hello"))); };
  const std::string printed = test::captureOutput(request).out;
  const auto* error = std::get_if<RequestError>(&*result);
  ASSERT_NE(error, nullptr);
  // The wording is the transport's own, so only the address is looked for.
  EXPECT_NE(error->message.find("127.0.0.1"), std::string::npos) << error->message;
  EXPECT_EQ(printed, error->message + "\n");
  EXPECT_EQ(printed.find(kKey), std::string::npos);
}

// In a request the line break would end the Authorization header and make the rest a header of its
// own. The error may not quote the key, and since the output equals the message, the check covers
// what is printed too.
TEST_F(ChatClientTest, AKeyWithALineBreakIsRefusedWithoutShowingIt) {
  setApiKey("sk-abc\r\nX-Injected: 1");
  std::optional<RequestResult> result;
  const auto request = [&] { result.emplace(talkStream(std::nullopt, std::string("hello"))); };
  const std::string printed = test::captureOutput(request).out;
  const auto* error = std::get_if<RequestError>(&*result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message.find("sk-abc"), std::string::npos);
  EXPECT_EQ(printed, error->message + "\n");
}

// The server sends one whole event and the start of another. The whole one is still handed out;
// then the stream fails instead of ending with std::nullopt, so that a reply cut short can be told
// from a finished one.
TEST_F(ChatClientTest, ADroppedConnectionFailsTheStreamAfterWhatArrived) {
  server_.server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
          const std::string first = sseEvent(chunk("one")) + "data: {\"choi";
          sink.write(first.data(), first.size());
          return false;  // the connection goes down without the closing chunk
        });
  });
  auto stream = expectStream(talkStream(MessageList{ChatMessage::user("hello")}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->nextChunk(), chunk("one"));
  EXPECT_THROW(stream->nextChunk(), StreamError);
}

TEST_F(ChatClientTest, AStalledServiceEndsTheRequestOrTheStream) {
  // The handlers hold back for up to 20 seconds, far longer than these 300 ms, so the client's
  // time-out comes first. The messages below give it as 0.3 seconds.
  setTimeouts({.connect = std::chrono::seconds(5), .stall = std::chrono::milliseconds(300)});
  serveStallingAnswers();

  std::optional<RequestResult> before;
  const auto request = [&] { before.emplace(talkStream(std::nullopt, std::string("before"))); };
  const std::string printed = test::captureOutput(request).out;
  const auto* error = std::get_if<RequestError>(&*before);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "the chat service sent nothing for 0.3 seconds");
  EXPECT_EQ(printed, error->message + "\n");

  // The first handler may still be waiting at the gate; the server's thread pool takes this
  // request on another thread. Here the stall comes after the answer has begun, so it is thrown by
  // nextChunk and not returned by talkStream.
  auto stream = expectStream(talkStream(std::nullopt, std::string("during")));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->nextChunk(), chunk("one"));
  EXPECT_TRUE(test::throwsExactly<StreamError>([&] { stream->nextChunk(); },
                                               "the chat service sent nothing for 0.3 seconds"));
}

TEST_F(ChatClientTest, AStopFromAnotherThreadEndsTheRequestOrTheStreamAtOnce) {
  // Without the stop, both would wait for the service until the stall time-out.
  setTimeouts({.connect = std::chrono::seconds(5), .stall = std::chrono::seconds(60)});
  serveStallingAnswers();
  auto stop = std::make_shared<StopSignal>();
  // Waits until the server has stored the request, so the stop comes while the client waits for an
  // answer and not before it has sent anything.
  std::thread stopper([&] {
    while (server_.seen().body.empty()) std::this_thread::yield();
    stop->stop();
  });
  std::optional<RequestResult> stopped;
  const std::string printed = test::captureOutput([&] {
                                stopped = talkStream(std::nullopt, std::string("before"), stop);
                              }).out;
  // The thread uses the variable stop by reference, so it must be over before stop is given a new
  // signal below.
  stopper.join();
  EXPECT_EQ(printed, "");  // a stop is no failure to print
  const RequestResult& before = *stopped;
  const auto* error = std::get_if<RequestError>(&before);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, RequestErrorKind::Stopped);

  // The first signal has already been stopped, so the second request needs one of its own.
  stop = std::make_shared<StopSignal>();
  auto stream = expectStream(talkStream(std::nullopt, std::string("during"), stop));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->nextChunk(), chunk("one"));
  // Joined at once, so the stop is in place before nextChunk is called, while the server still
  // holds the answer open.
  std::thread([&] { stop->stop(); }).join();
  EXPECT_EQ(stream->nextChunk(), std::nullopt);  // ended where it was, not failed
}

TEST(DeltaContent, ReadsTheReplyTextOrFailsTheStream) {
  struct DeltaCase {
    std::string chunk;
    std::optional<std::string> content;  // std::nullopt: a stream failure
    std::string message_part;
  };
  const std::vector<DeltaCase> cases = {
      {R"({"id":"c1","choices":[{"index":0,"delta":{"content":"hi"},"finish_reason":null}]})", "hi",
       ""},
      {R"({"choices":[{"delta":{"role":"assistant","content":""}}]})", "", ""},
      {R"({"choices":[{"delta":{}}],"usage":null})", "", ""},
      {R"({"choices":[{"delta":{"content":"ok"}}],"error":null})", "ok", ""},
      {R"({"choices":[{"delta":{"content":null}}]})", "", ""},
      {R"({"choices":[{"delta":{"content":"😀\u7b11"}}]})", "😀笑", ""},
      {R"({"object":"chat.completion.chunk"})", std::nullopt, "no choices"},
      {R"({"choices":[]})", std::nullopt, "no choices"},
      {R"({"choices":[{"index":0}]})", std::nullopt, "no delta"},
      {R"({"choices":[{"delta":{"content":5}}]})", std::nullopt, "not text"},
      {R"({"error":{"message":"The server had an error while processing your request."}})",
       std::nullopt, "The server had an error while processing your request."},
      {"not json", std::nullopt, "not a JSON object"},
      {"[1,2]", std::nullopt, "not a JSON object"},
  };
  for (const DeltaCase& c : cases) {
    SCOPED_TRACE(c.chunk);
    if (c.content) {
      EXPECT_EQ(deltaContent(c.chunk), *c.content);
      continue;
    }
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_TRUE(
        test::throwsContaining<StreamError>([&] { deltaContent(c.chunk); }, c.message_part));
  }
}

}  // namespace
}  // namespace ostrelle::chat
