#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <stdexcept>
#include <string>
#include <vector>

#include "capture_output.h"
#include "conversation_fixtures.h"

namespace ostrelle {
namespace {

using test::MemoryHost;
using test::scriptedReply;
using test::ScriptedService;

// A controller over an in-memory host whose current ghost has a stored log.
class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() {
    host.setCurrent(ghost);
    exchange.setTypingPause(std::chrono::milliseconds(0));
    exchange.setThinkingDelay(std::chrono::hours(1));
  }

  std::shared_ptr<const Ghost> ghost =
      std::make_shared<test::TestGhost>("tovani", FaceSymbols{{"[笑い]", 1}});
  MemoryHost host;
  test::RecordingDisplay display;
  test::HeldQueue queue;
  ScriptedService service;
  TalkExchange exchange{host, display, queue, &service};
};

// A message whose content counts `tokens` with the scripted service's count.
ChatMessage sized(const std::string& role, char letter, int tokens) {
  return {{{"role", role}, {"content", std::string(static_cast<std::size_t>(tokens), letter)}}};
}

TEST_F(ExchangeTest, SendsTheLogWithTheEventAndSavesTheReply) {
  const MessageList stored = {ghost->Base(), ChatMessage::assistant("前の返事")};
  host.setLog(*ghost, stored);
  service.setReply([] { return scriptedReply({"[笑い]", "こんにちは"}); });

  exchange.chatWithMessageStream_(ChatMessage::user("クリックされた"));

  MessageList expected = stored;
  expected.push_back(ChatMessage::user("クリックされた"));
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0], expected);
  expected.push_back(ChatMessage::assistant("[笑い]こんにちは"));
  EXPECT_EQ(host.log(*ghost), expected);
  EXPECT_EQ(exchange.messages(), expected);
  EXPECT_FALSE(exchange.talking);
  queue.runAll();
  EXPECT_EQ(display.calls.front(), "surface:1");
  EXPECT_EQ(display.calls.back(), "label:こんにちは");
}

TEST_F(ExchangeTest, TheScopeGuardHoldsTheFlagForOneScopeAndLetsFailuresThrough) {
  auto life = std::make_shared<ExchangeLifeline>();
  {
    TalkingContextManager first(exchange, life);
    EXPECT_TRUE(first.entered());
    EXPECT_TRUE(exchange.talking);
    TalkingContextManager second(exchange, life);
    EXPECT_FALSE(second.entered());
  }  // the one that did not enter leaves the flag to the one that did
  EXPECT_FALSE(exchange.talking);

  EXPECT_THROW(
      {
        TalkingContextManager guard(exchange, life);
        throw std::runtime_error("the exchange failed");
      },
      std::runtime_error);
  EXPECT_FALSE(exchange.talking);

  life->alive = false;
  EXPECT_THROW(TalkingContextManager(exchange, life), ExchangeStopped);
  EXPECT_FALSE(exchange.talking);
}

TEST_F(ExchangeTest, TrimsTheOldestMessagesAfterTheFirstToTheLimit) {
  struct TrimCase {
    const char* name;
    int event_tokens;
    std::vector<char> sent;  // the letters of the messages sent, in order
  };
  // Stored: base 1000, m1 1000, m2 1000 tokens; the event adds its own.
  const std::vector<TrimCase> cases = {
      {"exactly the limit is sent whole", 200, {'b', '1', '2', 'e'}},
      {"one more drops the oldest after the base", 201, {'b', '2', 'e'}},
      {"then the next", 1201, {'b', 'e'}},
      {"and at last the event itself", 2201, {'b'}},
  };
  const MessageList stored = {sized("user", 'b', 1000), sized("user", '1', 1000),
                              sized("assistant", '2', 1000)};
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.setLog(*ghost, stored);
    service.setReply([] { return scriptedReply({}); });  // nothing to save: the log stays
    exchange.chatWithMessageStream_(sized("user", 'e', c.event_tokens));
    std::vector<char> sent;
    const MessageList request = service.requests().back();
    for (const auto& message : request) sent.push_back(message.find("content")->at(0));
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(host.log(*ghost), stored);
    // The event was said even without a reply; nothing left the stored log.
    EXPECT_EQ(host.takeRecorded(), (MessageList{sized("user", 'e', c.event_tokens)}));
    EXPECT_TRUE(host.takeLeft().empty());
  }
  // With a reply, the trimmed log is what is stored: the dropped message is gone, and is
  // reported as leaving; the record gets the event and the reply.
  host.setLog(*ghost, stored);
  service.setReply([] { return scriptedReply({"はい"}); });
  exchange.chatWithMessageStream_(sized("user", 'e', 201));
  EXPECT_EQ(host.log(*ghost), (MessageList{stored[0], stored[2], sized("user", 'e', 201),
                                           ChatMessage::assistant("はい")}));
  EXPECT_EQ(host.takeRecorded(),
            (MessageList{sized("user", 'e', 201), ChatMessage::assistant("はい")}));
  EXPECT_EQ(host.takeLeft(), (MessageList{stored[1]}));
}

TEST_F(ExchangeTest, TheMemoryRidesAfterThePersonaCountsAgainstTheLimitAndIsNeverStored) {
  // Stored: base 1000, m1 1000, m2 1000; event 200: exactly the limit without the memory.
  const MessageList stored = {sized("user", 'b', 1000), sized("user", '1', 1000),
                              sized("assistant", '2', 1000)};
  host.setLog(*ghost, stored);
  host.setMemory(std::string(500, 'm'));
  exchange.chatWithMessageStream_(sized("user", 'e', 200));

  // The memory's 500 tokens push m1 out of the request and, with the reply, out of the log.
  const MessageList request = service.requests().back();
  ASSERT_EQ(request.size(), 3u);
  EXPECT_EQ(*request[0].find("content"), std::string(1000, 'b') + std::string(500, 'm'));
  const MessageList saved = {stored[0], stored[2], sized("user", 'e', 200),
                             ChatMessage::assistant("はい")};
  EXPECT_EQ(host.log(*ghost), saved);
  ASSERT_EQ(host.savedCalls().size(), 1u);
  EXPECT_EQ(host.savedCalls()[0].first, saved);
  EXPECT_EQ(host.savedCalls()[0].second, MessageList{stored[1]});  // left the log for good

  // A persona so long that the memory would crowd out the conversation goes without it.
  host.setLog(*ghost, {sized("user", 'b', 2000)});
  host.setMemory(std::string(800, 'm'));
  exchange.chatWithMessageStream_(sized("user", 'e', 10));
  EXPECT_EQ(service.requests().back(),
            (MessageList{sized("user", 'b', 2000), sized("user", 'e', 10)}));
}

TEST_F(ExchangeTest, NothingLeavesTheLogWithoutAReply) {
  host.setLog(*ghost, {sized("user", 'b', 1000), sized("user", '1', 2500)});
  service.setReply([] { return scriptedReply({}); });
  exchange.chatWithMessageStream_(sized("user", 'e', 10));
  EXPECT_EQ(service.requests().back().size(), 2u);  // m1 was trimmed off the request
  EXPECT_TRUE(host.savedCalls().empty());           // but it stays in the log
}

TEST_F(ExchangeTest, ABaseMessageOverTheLimitEndsTheExchangeWithoutARequestAndSaysWhy) {
  host.setLog(*ghost, {sized("user", 'b', 3201)});
  const std::string reported =
      test::captureOutput([&] { exchange.chatWithMessageStream_(ChatMessage::user("hi")); }).err;
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(reported.rfind("exchange failed: std::length_error: ", 0), 0u) << reported;
  EXPECT_FALSE(exchange.talking);
  queue.runAll();
  ASSERT_EQ(display.calls.size(), 1u);
  EXPECT_TRUE(display.calls[0].starts_with(
      "label:エラーが発生しました。\n\nゴーストの人格の文章が長すぎて送れません"))
      << display.calls[0];
}

TEST_F(ExchangeTest, NothingIsSavedWithoutAReplyAndTheFlagIsAlwaysCleared) {
  struct Outcome {
    const char* name;
    std::function<chat::RequestResult()> reply;
    std::string reported;  // start of what goes to standard error; empty for nothing
    bool fail_count = false;
  };
  const std::vector<Outcome> outcomes = {
      {"an empty reply",
       [] {
         return scriptedReply({"", ""});
       },
       ""},
      {"a request error", [] { return chat::RequestResult(chat::RequestError{"rejected"}); },
       "exchange failed: request refused: rejected"},
      {"a stream that fails", [] { return scriptedReply({"途中まで"}, "connection lost"); },
       "exchange failed: ostrelle::chat::StreamError: connection lost"},
      {"a count that fails", [] { return scriptedReply({"x"}); },
       "exchange failed: std::invalid_argument: special token", true},
  };
  const MessageList stored = {ghost->Base(), sized("user", 'a', 3000)};
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(o.name);
    host.setLog(*ghost, stored);
    service.setReply(o.reply);
    if (o.fail_count)
      service.count = [](const MessageList&) -> int {
        throw std::invalid_argument("special token");
      };
    const auto chat = [&] { exchange.chatWithMessageStream_(sized("user", 'e', 1000)); };
    const std::string reported = test::captureOutput(chat).err;  // would trim 'a' away
    EXPECT_EQ(host.log(*ghost), stored);
    EXPECT_EQ(host.saves(), 0);
    EXPECT_FALSE(exchange.talking);
    if (o.reported.empty())
      EXPECT_EQ(reported, "");
    else
      EXPECT_EQ(reported, o.reported + "\n");
  }
}

TEST_F(ExchangeTest, AFailedSaveIsReportedAndClearsTheFlag) {
  host.failSaves();
  EXPECT_EQ(
      test::captureOutput([&] { exchange.chatWithMessageStream_(ChatMessage::user("hi")); }).err,
      "exchange failed: std::runtime_error: disk full\n");
  EXPECT_FALSE(exchange.talking);
}

TEST_F(ExchangeTest, AMissingLogStartsWithTheEventMessage) {
  exchange.chatWithMessageStream_(ChatMessage::user("最初"));
  EXPECT_EQ(host.log(*ghost),
            (MessageList{ChatMessage::user("最初"), ChatMessage::assistant("はい")}));
}

TEST_F(ExchangeTest, TheTalkEntrySendsTextAsTypedAndEmptyTextAsNoMessage) {
  const MessageList stored = {ghost->Base()};
  struct EntryCase {
    std::string typed;
    MessageList sent;
  };
  const std::vector<EntryCase> cases = {
      {"", stored},
      {"  ", {ghost->Base(), ChatMessage::user("  ")}},
      {"元気?\n", {ghost->Base(), ChatMessage::user("元気?\n")}},
  };
  service.setReply([] { return scriptedReply({}); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].typed);
    host.setLog(*ghost, stored);
    exchange.talkMessage_(cases[i].typed);
    ASSERT_TRUE(service.waitForRequests(i + 1));
    ASSERT_TRUE(test::eventually([&] { return !exchange.talking; }));
    EXPECT_EQ(service.requests()[i], cases[i].sent);
  }
  // An event message without any field counts as none.
  exchange.chatWithMessageStream_(ChatMessage{});
  EXPECT_EQ(service.requests().back(), stored);
}

TEST_F(ExchangeTest, EventsWhileAnExchangeRunsAreDropped) {
  host.setLog(*ghost, {ghost->Base()});
  service.hold();
  exchange.chatBackground_(ChatMessage::user("first"));
  ASSERT_TRUE(service.waitForRequests(1));
  EXPECT_TRUE(exchange.talking);

  // Both return at once, on this thread and on another one.
  exchange.chatWithMessageStream_(ChatMessage::user("second"));
  std::thread([&] { exchange.chatWithMessageStream_(ChatMessage::user("third")); }).join();
  service.release();
  ASSERT_TRUE(test::eventually([&] { return host.saves() == 1 && !exchange.talking; }));

  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(host.log(*ghost), (MessageList{ghost->Base(), ChatMessage::user("first"),
                                           ChatMessage::assistant("はい")}));
  // The next event runs a new exchange; the dropped ones are not replayed.
  exchange.chatWithMessageStream_(ChatMessage::user("fourth"));
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].at(3), ChatMessage::user("fourth"));
}

// The thinking sign stays until there is text to show in its place: a reply that is only a
// face symbol, or empty, ends it without any text (the balloon then goes back as it was).
TEST_F(ExchangeTest, TheThinkingSignEndsWithTheFirstTextShownOrWithTheReply) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> calls;
  } cases[] = {
      {"only a face symbol", {"[笑い]"}, {"thinking:on", "surface:1", "thinking:off"}},
      {"an empty reply", {}, {"thinking:on", "thinking:off"}},
      {"text", {"[笑い]は"}, {"thinking:on", "surface:1", "label:は", "thinking:off"}},
  };
  exchange.setThinkingDelay(std::chrono::milliseconds(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service.requests().size();
    display.calls.clear();
    host.setLog(*ghost, {ghost->Base()});
    service.setReply([&] { return scriptedReply(c.chunks); });
    service.hold();
    exchange.chatBackground_(ChatMessage::user("hi"));
    ASSERT_TRUE(service.waitForRequests(before + 1));
    ASSERT_TRUE(test::eventually([&] { return queue.pending() > 0; }));  // the sign is up
    service.release();
    ASSERT_TRUE(test::eventually([&] { return !exchange.talking; }));
    queue.runAll();
    EXPECT_EQ(display.calls, c.calls);
  }
}

// A switch while the ghost talks: the running reply ends, nothing of it lands on the new
// ghost's pictures or in the log the switch started afresh, and the new ghost greets.
TEST_F(ExchangeTest, AGhostSwitchEndsTheRunningReplyThenGreets) {
  const auto other = std::make_shared<test::TestGhost>("k-poro", FaceSymbols{{"[笑い]", 7}});
  for (const auto& next : {ghost, std::shared_ptr<const Ghost>(other)}) {
    SCOPED_TRACE(next->name());
    const std::size_t before = service.requests().size();
    display.calls.clear();
    host.setCurrent(ghost);
    host.setLog(*ghost, {ghost->Base()});
    // The old reply: typed at once up to a stop, with its face symbol shown to the user.
    service.setReply([&] {
      return chat::RequestResult(std::make_unique<test::StoppableStream>(
          std::vector<std::string>{"[笑い]", "ずっと話しています。", "まだまだ続きます。"},
          service.lastStop()));
    });
    exchange.chatBackground_(ghost->OnBoot());
    ASSERT_TRUE(service.waitForRequests(before + 1));
    ASSERT_TRUE(test::eventually([&] { return queue.pending() > 2; }));
    queue.runAll();
    EXPECT_EQ(display.calls.front(), "surface:1");
    const std::size_t seen = display.calls.size();

    // The switch: the log of the ghost switched to starts afresh, then its greeting.
    service.setReply([] { return scriptedReply({"はじめまして"}); });
    host.setCurrent(next);
    host.restartLog(*next, {next->Base()});
    ExchangeOutcome greeted = ExchangeOutcome::Dropped;
    std::atomic<bool> heard{false};
    exchange.chatAfterEnding(next->OnBoot(), [&](ExchangeOutcome outcome) {
      greeted = outcome;
      heard = true;
    });
    ASSERT_TRUE(test::eventually([&] { return heard && !exchange.talking; }));
    EXPECT_EQ(greeted, ExchangeOutcome::Completed);
    ASSERT_EQ(service.requests().size(), before + 2);
    EXPECT_EQ(service.requests().back(), (MessageList{next->Base(), next->OnBoot()}));
    EXPECT_EQ(host.log(*next),
              (MessageList{next->Base(), next->OnBoot(), ChatMessage::assistant("はじめまして")}));
    queue.runAll();
    const std::vector<std::string> after(display.calls.begin() + seen, display.calls.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), "surface:1"), 0);
    EXPECT_EQ(after.back(), "label:はじめまして");
  }
}

TEST(TalkExchangeLifetime, AnExchangeOutlivingItsControllerStopsQuietly) {
  MemoryHost host;
  auto ghost = std::make_shared<test::TestGhost>("tovani", FaceSymbols{});
  host.setCurrent(ghost);
  test::RecordingDisplay display;
  test::HeldQueue queue;
  ScriptedService service;
  std::atomic<bool> stream_gone{false};
  service.setReply([&] {
    auto stream = std::make_unique<test::ScriptedStream>(
        std::vector<std::string>{test::contentChunk("hello")});
    stream->on_destroy = [&] { stream_gone = true; };
    return chat::RequestResult(std::move(stream));
  });
  service.hold();
  {
    TalkExchange exchange(host, display, queue, &service);
    exchange.chatBackground_(ChatMessage::user("hi"));
    ASSERT_TRUE(service.waitForRequests(1));
  }
  // The thread finds its controller gone at its next post: no post, no save, no report.
  bool gone = false;
  const auto release = [&] {
    service.release();
    gone = test::eventually([&] { return stream_gone.load(); });
  };
  const std::string reported = test::captureOutput(release).err;
  ASSERT_TRUE(gone);
  EXPECT_EQ(reported, "");
  EXPECT_EQ(host.saves(), 0);
  queue.runAll();
  EXPECT_TRUE(display.calls.empty());
}

}  // namespace
}  // namespace ostrelle
