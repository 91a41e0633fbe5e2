// The user's hold on an exchange: stop, skip, a line that waits for the running exchange,
// the thinking sign, the outcome its starter hears, and the interval talk's back-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture_output.h"
#include "conversation/interval_backoff.h"
#include "conversation_fixtures.h"

namespace ostrelle {
namespace {

using test::MemoryHost;
using test::scriptedReply;
using test::ScriptedService;

class ControlTest : public ::testing::Test {
 protected:
  ControlTest() {
    host.setCurrent(ghost);
    host.setLog(*ghost, {ghost->Base()});
    exchange.setTypingPause(std::chrono::milliseconds(0));
    exchange.setThinkingDelay(std::chrono::hours(1));
  }

  // Runs the posted calls until the display has been asked for `call`.
  bool shows(const std::string& call) {
    return test::eventually([&] {
      queue.runAll();
      return std::find(display.calls.begin(), display.calls.end(), call) != display.calls.end();
    });
  }
  bool ends() {
    return test::eventually([&] { return !exchange.talking; });
  }
  // A reply that gives `contents` and then waits until it is stopped.
  void replyUntilStopped(std::vector<std::string> contents) {
    service.setReply([this, contents] {
      return chat::RequestResult(
          std::make_unique<test::StoppableStream>(contents, service.lastStop()));
    });
  }

  std::shared_ptr<const Ghost> ghost =
      std::make_shared<test::TestGhost>("tovani", FaceSymbols{{"[笑い]", 1}, {"[普通]", 0}});
  MemoryHost host;
  test::RecordingDisplay display;
  test::HeldQueue queue;
  ScriptedService service;
  TalkExchange exchange{host, display, queue, &service};
};

TEST_F(ControlTest, AStopKeepsWhatWasShownAndStoresExactlyThatPart) {
  struct StopCase {
    const char* name;
    std::vector<std::string> contents;
    std::string wait_for;             // the call shown before the stop
    std::optional<std::string> kept;  // the assistant message stored
  };
  const std::vector<StopCase> cases = {
      // One character per chunk once ten are held: "0" and "1" are shown.
      {"mid-stream", {"[笑い]", "0123456789", "abcdef"}, "label:01", "[笑い]01"},
      {"before anything was shown", {"[笑い]01"}, "", std::nullopt},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.setLog(*ghost, {ghost->Base()});
    display.calls.clear();
    replyUntilStopped(c.contents);
    std::vector<ExchangeOutcome> outcomes;
    const std::size_t before = service.requests().size();
    exchange.chatBackground_(ChatMessage::user("hi"),
                             [&](ExchangeOutcome o) { outcomes.push_back(o); });
    ASSERT_TRUE(service.waitForRequests(before + 1));
    if (!c.wait_for.empty()) {
      ASSERT_TRUE(shows(c.wait_for));
    }
    exchange.stopTalking();
    ASSERT_TRUE(ends());
    queue.runAll();
    MessageList expected = {ghost->Base(), ChatMessage::user("hi")};
    if (c.kept) {
      expected.push_back(ChatMessage::assistant(*c.kept));
      EXPECT_EQ(host.log(*ghost), expected);
      // The balloon keeps the text and says that it was stopped.
      EXPECT_EQ(display.calls.back(), c.wait_for + "\n（止めました）");
    } else {
      EXPECT_EQ(host.log(*ghost), MessageList{ghost->Base()});
    }
    EXPECT_EQ(outcomes, std::vector<ExchangeOutcome>{ExchangeOutcome::Stopped});
    // The next event runs at once.
    service.setReply([] { return scriptedReply({"はい"}); });
    exchange.chatWithMessageStream_(ChatMessage::user("next"));
    EXPECT_EQ(host.log(*ghost)->back(), ChatMessage::assistant("はい"));
  }
}

// Trimming a huge log takes its time; 「止める」 must end it as it ends a reply.
TEST_F(ControlTest, AStopEndsTheTrimmingWithoutARequestOrASave) {
  MessageList stored = {ghost->Base()};
  for (int i = 0; i < 50; ++i) stored.push_back(ChatMessage::user("x" + std::to_string(i)));
  host.setLog(*ghost, stored);
  std::atomic<bool> counting{false}, stopped{false};
  service.count = [&](const MessageList& messages) {
    counting = true;
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<int>(messages.size());
  };
  std::optional<ExchangeOutcome> outcome;
  std::atomic<bool> done{false};
  exchange.chatBackground_(ChatMessage::user("hi"), [&](ExchangeOutcome o) {
    outcome = o;
    done = true;
  });
  ASSERT_TRUE(test::eventually([&] { return counting.load(); }));
  exchange.stopTalking();
  stopped = true;
  ASSERT_TRUE(test::eventually([&] { return done.load(); }));
  EXPECT_EQ(outcome, ExchangeOutcome::Stopped);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(host.log(*ghost), stored);
  EXPECT_TRUE(ends());
}

TEST_F(ControlTest, ASkipShowsWhatHasArrivedAtOnceAndLaterTextAsItComes) {
  auto feed = std::make_shared<test::FedStream::Feed>();
  service.setReply([feed] { return chat::RequestResult(std::make_unique<test::FedStream>(feed)); });
  exchange.setTypingPause(std::chrono::hours(1));  // only a skip can end the typing
  exchange.chatBackground_(ChatMessage::user("hi"));
  feed->give("0123456789a[笑い]bcdefgh");
  ASSERT_TRUE(shows("front"));  // "0" is shown; the rest is held
  exchange.skipTyping();
  // While the stream runs, the last ten characters stay held, so that a face symbol cut
  // across chunks is seen whole; the symbols on the way switch the surface in order.
  feed->give("[普通]i");
  ASSERT_TRUE(shows("label:0123456789abc"));
  feed->give("jk[笑い]");
  ASSERT_TRUE(shows("label:0123456789abcdefgh"));
  feed->end();
  ASSERT_TRUE(ends());
  queue.runAll();
  EXPECT_EQ(display.calls,
            (std::vector<std::string>{"label:0", "front", "surface:1", "label:0123456789abc",
                                      "surface:0", "label:0123456789abcdefgh", "surface:1",
                                      "label:0123456789abcdefghijk"}));
  EXPECT_EQ(host.log(*ghost)->back(),
            ChatMessage::assistant("0123456789a[笑い]bcdefgh[普通]ijk[笑い]"));
}

TEST_F(ControlTest, WithRestAtOnceWhatHasArrivedShowsWhenTheStreamEnds) {
  auto feed = std::make_shared<test::FedStream::Feed>();
  service.setReply([feed] { return chat::RequestResult(std::make_unique<test::FedStream>(feed)); });
  exchange.setTypingPause(std::chrono::hours(1));  // typed, the rest would never come
  exchange.setRestAtOnce(true);
  exchange.chatBackground_(ChatMessage::user("hi"));
  // While the stream runs, the pace is the usual one: one character per chunk.
  feed->give("0123456789");
  feed->give("[笑い]ab");
  ASSERT_TRUE(shows("label:01"));
  feed->end();
  ASSERT_TRUE(ends());
  queue.runAll();
  EXPECT_EQ(display.calls, (std::vector<std::string>{"label:0", "front", "label:01", "surface:1",
                                                     "label:0123456789ab"}));
  EXPECT_EQ(host.log(*ghost)->back(), ChatMessage::assistant("0123456789[笑い]ab"));
}

TEST_F(ControlTest, ALineTypedWhileTalkingWaitsAndIsSentWhenTheExchangeEnds) {
  service.hold();
  exchange.chatBackground_(ghost->OnBoot());
  ASSERT_TRUE(service.waitForRequests(1));
  EXPECT_EQ(exchange.talkMessage_("待って"), TalkExchange::LineSubmission::Waiting);
  // One line waits at most: the entry's latest text replaces it.
  EXPECT_EQ(exchange.talkMessage_("やっぱりこれ"), TalkExchange::LineSubmission::Waiting);
  EXPECT_EQ(exchange.waitingLine(), "やっぱりこれ");
  service.release();
  ASSERT_TRUE(service.waitForRequests(2));
  ASSERT_TRUE(ends());
  EXPECT_EQ(service.requests()[1].back(), ChatMessage::user("やっぱりこれ"));
  EXPECT_EQ(exchange.waitingLine(), std::nullopt);
  EXPECT_TRUE(shows("line sent"));

  // After a stop, the line goes at once.
  replyUntilStopped({"0123456789", "abc"});
  exchange.chatBackground_(ghost->OnClicked());
  ASSERT_TRUE(service.waitForRequests(3));
  EXPECT_EQ(exchange.talkMessage_("止めて聞いて"), TalkExchange::LineSubmission::Waiting);
  service.setReply([] { return scriptedReply({"はい"}); });
  exchange.stopTalking();
  ASSERT_TRUE(service.waitForRequests(4));
  ASSERT_TRUE(ends());
  EXPECT_EQ(service.requests()[3].back(), ChatMessage::user("止めて聞いて"));

  // A line the entry took back is not sent.
  service.hold();
  exchange.chatBackground_(ghost->OnClicked());
  ASSERT_TRUE(service.waitForRequests(5));
  exchange.talkMessage_("取り消し");
  exchange.dropWaitingLine();
  service.release();
  ASSERT_TRUE(ends());
  EXPECT_EQ(service.requests().size(), 5u);
}

TEST_F(ControlTest, TheThinkingSignShowsOnlyWhenTheFirstChunkIsLate) {
  struct ThinkingCase {
    const char* name;
    std::chrono::milliseconds delay;
    std::vector<std::string> calls;
  };
  const std::vector<ThinkingCase> cases = {
      {"the first chunk is late",
       std::chrono::milliseconds(0),
       {"thinking:on", "label:は", "thinking:off", "label:はい"}},  // ends with text in its place
      {"the first chunk comes in time", std::chrono::hours(1), {"label:は", "label:はい"}},
  };
  for (const ThinkingCase& c : cases) {
    SCOPED_TRACE(c.name);
    display.calls.clear();
    exchange.setThinkingDelay(c.delay);
    service.hold();  // the service has not answered yet
    // Counted before the exchange starts: its thread may send the request at once.
    const std::size_t sent = service.requests().size();
    exchange.chatBackground_(ChatMessage::user("hi"));
    ASSERT_TRUE(service.waitForRequests(sent + 1));
    if (c.delay.count() == 0) {
      ASSERT_TRUE(shows("thinking:on"));
    }
    service.release();
    ASSERT_TRUE(ends());
    queue.runAll();
    EXPECT_EQ(display.calls, c.calls);
  }
}

TEST_F(ControlTest, TheStarterHearsHowItsExchangeEnded) {
  struct OutcomeCase {
    const char* name;
    std::function<chat::RequestResult()> reply;
    ExchangeOutcome outcome;
  };
  const std::vector<OutcomeCase> cases = {
      {"a reply", [] { return scriptedReply({"はい"}); }, ExchangeOutcome::Completed},
      {"an empty reply", [] { return scriptedReply({}); }, ExchangeOutcome::Completed},
      {"a refused request",
       [] {
         return chat::RequestResult(chat::RequestError{"no", chat::RequestErrorKind::Status, 500});
       },
       ExchangeOutcome::Failed},
      {"a broken stream", [] { return scriptedReply({"は"}, "lost"); }, ExchangeOutcome::Failed},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    service.setReply(c.reply);
    std::atomic<int> heard{-1};
    bool ended = false;
    test::captureOutput([&] {
      exchange.chatBackground_(ChatMessage::user("hi"),
                               [&](ExchangeOutcome o) { heard = static_cast<int>(o); });
      ended = test::eventually([&] { return heard >= 0 && !exchange.talking; });
    });
    ASSERT_TRUE(ended);
    EXPECT_EQ(heard, static_cast<int>(c.outcome));
  }
  // An event that finds an exchange running is dropped, and its starter hears so at once.
  service.hold();
  exchange.chatBackground_(ChatMessage::user("first"));
  ASSERT_TRUE(service.waitForRequests(cases.size() + 1));
  std::optional<ExchangeOutcome> dropped;
  exchange.chatBackground_(ChatMessage::user("second"), [&](ExchangeOutcome o) { dropped = o; });
  EXPECT_EQ(dropped, ExchangeOutcome::Dropped);
  service.release();
  ASSERT_TRUE(ends());
}

TEST(ExchangeFailures, AFailureAtAnyStepIsShownInTheBalloonAndNothingIsSaved) {
  struct StepCase {
    const char* name;
    std::function<void(MemoryHost&, ScriptedService&)> arrange;
    std::string shown;  // the start of the balloon's last text
  };
  const std::vector<StepCase> cases = {
      {"the log cannot be read", [](MemoryHost& host, ScriptedService&) { host.failLoads(); },
       "エラーが発生しました。\n\n会話の記録を読めませんでした。"},
      {"the tokens cannot be counted",
       [](MemoryHost&, ScriptedService& service) {
         service.count = [](const MessageList&) -> int {
           throw std::runtime_error("cannot download the rank file");
         };
       },
       "エラーが発生しました。\n\nトークン数を数えられませんでした"},
      {"the reply cannot be saved", [](MemoryHost& host, ScriptedService&) { host.failSaves(); },
       "はい\n\n（この会話は保存できませんでした）\ndisk full"},
  };
  const auto ghost = std::make_shared<test::TestGhost>("tovani", FaceSymbols{});
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryHost host;
    host.setCurrent(ghost);
    host.setLog(*ghost, {ghost->Base()});
    test::RecordingDisplay display;
    test::HeldQueue queue;
    ScriptedService service;
    c.arrange(host, service);
    TalkExchange exchange(host, display, queue, &service);
    exchange.setTypingPause(std::chrono::milliseconds(0));
    exchange.setThinkingDelay(std::chrono::hours(1));
    const std::string reported =
        test::captureOutput([&] { exchange.chatWithMessageStream_(ChatMessage::user("hi")); }).err;
    EXPECT_TRUE(reported.starts_with("exchange failed: ")) << reported;
    EXPECT_FALSE(exchange.talking);
    queue.runAll();
    ASSERT_FALSE(display.calls.empty());
    EXPECT_TRUE(display.calls.back().starts_with("label:" + c.shown)) << display.calls.back();
    EXPECT_EQ(host.saves(), 0);
  }
}

TEST(IntervalBackoff, DoublesAfterEachFailureUpToTheCeilingAndOneSuccessRestoresIt) {
  using std::chrono::seconds;
  IntervalBackoff backoff;
  struct Step {
    ExchangeOutcome outcome;
    seconds wait;
  };
  const std::vector<Step> steps = {
      {ExchangeOutcome::Failed, seconds(60)},    {ExchangeOutcome::Failed, seconds(120)},
      {ExchangeOutcome::Dropped, seconds(120)},  {ExchangeOutcome::Stopped, seconds(120)},
      {ExchangeOutcome::Failed, seconds(240)},   {ExchangeOutcome::Failed, seconds(480)},
      {ExchangeOutcome::Failed, seconds(600)},   {ExchangeOutcome::Failed, seconds(600)},
      {ExchangeOutcome::Completed, seconds(30)}, {ExchangeOutcome::Failed, seconds(60)},
  };
  EXPECT_EQ(backoff.wait(), seconds(30));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    backoff.record(steps[i].outcome);
    EXPECT_EQ(backoff.wait(), steps[i].wait);
  }
}

}  // namespace
}  // namespace ostrelle
