/*
 * Feeds scripted replies to showResponseStream_ and checks the display calls that come of them.
 * The calls wait in a held queue, so a test lets the reply end first and then runs the queue into
 * a recording display. The timelines show two phases: while chunks arrive, one character goes out
 * per chunk once ten are held; after the stream, the rest is typed out. Further tests cover broken
 * streams, refused requests, the calls for failures and finished replies, and a controller
 * destroyed before its posts run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture_output.h"
#include "conversation/code_points.h"
#include "conversation_fixtures.h"

namespace ostrelle {
namespace {

using test::contentChunk;

const FaceSymbols kFaces = {{"[普通]", 0}, {"[笑い]", 1}};

// "label:" posts that type `text` out from its first `from` characters to its whole length.
std::vector<std::string> typing(const std::string& text, std::size_t from = 1) {
  std::vector<std::string> labels;
  std::size_t end = 0;
  // shown counts characters and end counts bytes, so a cut falls only between characters. For "いね"
  // with from = 2, the first pass moves end to 3 and adds nothing; the second moves it to 6 and
  // adds "label:いね".
  for (std::size_t shown = 1; end < text.size(); ++shown) {
    end += firstCodePointSize(std::string_view(text).substr(end));
    if (shown >= from) labels.push_back("label:" + text.substr(0, end));
  }
  return labels;
}

std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Splits by code point, not by byte, so that no chunk carries half a character; an empty text
// gives no pieces.
std::vector<std::string> eachCharacter(const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = firstCodePointSize(std::string_view(text).substr(at));
    pieces.push_back(text.substr(at, size));
    at += size;
  }
  return pieces;
}

struct TimelineCase {
  const char* name;
  std::vector<std::string> chunks;  // the content of each chunk
  std::vector<std::string> posts;
  // The order of the list counts, since the first symbol that matches wins; one case brings its
  // own list to show this.
  FaceSymbols faces = kFaces;
};

// Longer than the ten characters that start a release, so its opening bracket can go out before
// its end has arrived.
const std::string kLongSymbol = "[とても長い顔の記号です]";  // 13 characters

// Take the chunks "abcdefghijk" and "". The first brings eleven characters, so "a" goes out and
// ten stay held; the empty one finds those ten and releases "b"; then the stream ends and typing
// from the third character covers the rest. "front" follows the first character released while the
// stream runs, so a reply that never reaches ten has none.
const std::vector<TimelineCase> kTimelines = {
    {"one character per chunk: nothing before the tenth, then one per chunk",
     eachCharacter("0123456789ab"),
     join({{"label:0", "front", "label:01", "label:012"}, typing("0123456789ab", 4)})},
    {"a short reply is typed after the stream, without coming in front",
     {"こんにちは"},
     typing("こんにちは")},
    {"ten characters in one chunk release one at once",
     {"abcdefghij"},
     join({{"label:a", "front"}, typing("abcdefghij", 2)})},
    {"a chunk without text still releases while ten are held",
     {"abcdefghijk", ""},
     join({{"label:a", "front", "label:ab"}, typing("abcdefghijk", 3)})},
    {"face symbol at the front of a short reply",
     {"[笑い]すごいです"},
     join({{"surface:1"}, typing("すごいです")})},
    {"a reply of only a face symbol shows nothing but the surface", {"[笑い]"}, {"surface:1"}},
    {"face symbol at the front while the stream runs",
     {"[笑い]abcdefghij"},
     join({{"surface:1", "label:a", "front"}, typing("abcdefghij", 2)})},
    {"face symbol in the middle, between the characters around it",
     {"あ[普通]い"},
     {"label:あ", "surface:0", "label:あい"}},
    {"symbols back to back: the second is shown as text",
     {"[普通][笑い]o"},
     join({{"surface:0"}, typing("[笑い]o")})},
    {"the earlier, shorter symbol wins over a longer one",
     {"[笑い]ね"},
     join({{"surface:2"}, typing("い]ね")}),
     {{"[笑", 2}, {"[笑い]", 1}}},
    {"a long symbol cut by the threshold is shown as text",
     {"[とても長い顔の記号", "です]"},
     join({{"label:[", "front", "label:[と"}, typing(kLongSymbol, 3)}),
     {{kLongSymbol, 3}}},
    {"characters outside the BMP count and go out whole",
     eachCharacter("😀😁😂🤣😃😄😅😆😉😊🙂"),
     join({{"label:😀", "front", "label:😀😁"},
           typing("😀😁😂🤣😃😄😅😆😉😊🙂", 3)})},
    {"combining marks are characters of their own", {"e\u0301"}, {"label:e", "label:e\u0301"}},
    {"an empty stream shows nothing", {}, {}},
    {"chunks without text show nothing", {"", "", ""}, {}},
};

TEST(ShowResponseStream, PostsTheTimelineOfEachReply) {
  for (const TimelineCase& c : kTimelines) {
    SCOPED_TRACE(c.name);
    test::MemoryHost host;
    test::RecordingDisplay display;
    test::HeldQueue queue;
    TalkExchange exchange(host, display, queue);
    exchange.setTypingPause(std::chrono::milliseconds(0));

    // The returned text keeps the face symbols, though the display gets them as surfaces: an
    // exchange saves the reply to the log in this form.
    std::string whole;
    for (const auto& chunk : c.chunks) whole += chunk;
    EXPECT_EQ(exchange.showResponseStream_(test::scriptedReply(c.chunks), c.faces), whole);
    // The reply is read on the test's own thread, so a call seen before runAll would mean that the
    // display was used directly and not through the queue.
    EXPECT_TRUE(display.calls.empty()) << "a post ran before the main thread took it";
    queue.runAll();
    EXPECT_EQ(display.calls, c.posts);
  }
}

TEST(ShowResponseStream, ChunksWithoutTheReplyPathEndTheReplyWithTheBrokenNote) {
  // A chunk with no choices, choices[0] without a delta: the stream fails; what was shown
  // stays, with the note, and no later chunk is read.
  const std::vector<std::string> bad = {R"({"id":"x"})", R"({"choices":[]})",
                                        R"({"choices":[{}]})"};
  for (const auto& chunk : bad) {
    SCOPED_TRACE(chunk);
    test::MemoryHost host;
    test::RecordingDisplay display;
    test::HeldQueue queue;
    TalkExchange exchange(host, display, queue);
    exchange.setTypingPause(std::chrono::milliseconds(0));
    // The good chunk holds exactly ten characters, so "0" is out before the bad chunk is read. The
    // nine still held are never typed, which is why the note follows "0" directly.
    chat::RequestResult reply = std::make_unique<test::ScriptedStream>(
        std::vector<std::string>{contentChunk("0123456789"), chunk, contentChunk("more")});
    EXPECT_THROW(exchange.showResponseStream_(std::move(reply), kFaces), chat::StreamError);
    queue.runAll();
    EXPECT_EQ(display.calls,
              (std::vector<std::string>{"label:0", "front", "label:0\n（通信が途切れました）"}));
  }
}

TEST(ShowResponseStream, ARequestErrorIsShownAndReportedInOneLineOnStandardError) {
  test::MemoryHost host;
  test::RecordingDisplay display;
  test::HeldQueue queue;
  TalkExchange exchange(host, display, queue);
  std::string result;
  const auto show = [&] {
    result = exchange.showResponseStream_(
        chat::RequestError{"Incorrect API key provided.\nCheck it."}, kFaces);
  };
  const test::CapturedOutput printed = test::captureOutput(show);
  // Standard output has it from the chat client, which made the request; not twice.
  EXPECT_EQ(printed.out, "");
  // The line break in the service's text becomes a space here to keep the report to one line; the
  // balloon below keeps the break.
  EXPECT_EQ(printed.err,
            "exchange failed: request refused: Incorrect API key provided. Check it.\n");
  EXPECT_EQ(result, "");
  queue.runAll();
  EXPECT_EQ(display.calls, (std::vector<std::string>{"label:エラーが発生しました。\n\n"
                                                     "チャットサービスに要求を送れませんでした。\n"
                                                     "Incorrect API key provided.\nCheck it."}));
}

// Records failures and finished replies apart from the plain text updates.
class FinishRecordingDisplay : public test::RecordingDisplay {
 public:
  // RecordingDisplay records a failure as a plain "label:" call, as the request error test above
  // expects; this override makes the two distinguishable.
  void showFailureText(const std::string& text) override { calls.push_back("failure:" + text); }
  // RecordingDisplay leaves no trace of this call, which is why the timelines above can end with
  // the last "label:".
  void replyFinished(const std::string& text) override { calls.push_back("finished:" + text); }
};

TEST(ShowResponseStream, FailuresKeepTheirHeadingAndFinishedRepliesAreAnnounced) {
  struct Case {
    const char* name;
    std::function<chat::RequestResult()> reply;
    std::string last;  // the last call posted
  };
  // The finish is posted after the last character, and only for a reply that put text in the
  // balloon; after a lone face symbol the surface change stays last.
  const std::vector<Case> cases = {
      {"a reply", [] { return test::scriptedReply({"[笑い]はい"}); }, "finished:はい"},
      {"a reply of a face symbol only shows nothing",
       [] { return test::scriptedReply({"[笑い]"}); }, "surface:1"},
      {"a request error", [] { return chat::RequestResult(chat::RequestError{"no"}); },
       "failure:エラーが発生しました。\n\nチャットサービスに要求を送れませんでした。\nno"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryHost host;
    FinishRecordingDisplay display;
    test::HeldQueue queue;
    TalkExchange exchange(host, display, queue);
    exchange.setTypingPause(std::chrono::milliseconds(0));
    // The request error also reports on standard error. That text is checked elsewhere, so it is
    // only kept out of the test's output here.
    test::captureOutput([&] { exchange.showResponseStream_(c.reply(), kFaces); });
    queue.runAll();
    // Has to stop the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(display.calls.empty());
    EXPECT_EQ(display.calls.back(), c.last);
  }
}

TEST(ShowResponseStream, PostsStopOnceTheControllerIsGone) {
  test::MemoryHost host;
  test::RecordingDisplay display;
  test::HeldQueue queue;
  {
    // The inner scope destroys the controller while its posts still wait. The host, display and
    // queue are declared outside it because the controller refers to them and the queue must
    // outlive it to run the posts.
    TalkExchange exchange(host, display, queue);
    exchange.setTypingPause(std::chrono::milliseconds(0));
    exchange.showResponseStream_(test::scriptedReply({"abc"}), kFaces);
  }
  queue.runAll();  // calls posted by a controller that no longer exists do nothing
  EXPECT_TRUE(display.calls.empty());
}

}  // namespace
}  // namespace ostrelle
