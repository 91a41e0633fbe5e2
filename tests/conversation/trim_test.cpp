// Trimming a request to the token limit: which messages go, in which order, and when the
// persona alone is too long.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "conversation/trim_to_token_limit.h"
#include "throws.h"

namespace ostrelle {
namespace {

// A log whose messages count as many tokens as their content has characters.
MessageList logOf(const std::vector<int>& sizes) {
  MessageList log;
  for (int size : sizes) log.push_back(ChatMessage::user(std::string(size, 'x')));
  return log;
}

int countChars(const MessageList& messages) {
  int total = 0;
  for (const ChatMessage& m : messages) total += static_cast<int>(m.find("content")->size());
  return total;
}

std::vector<int> sizesOf(const MessageList& messages) {
  std::vector<int> sizes;
  for (const ChatMessage& m : messages)
    sizes.push_back(static_cast<int>(m.find("content")->size()));
  return sizes;
}

TEST(TrimToTokenLimit, DropsTheOldestAfterThePersonaUntilWithinTheLimit) {
  struct Case {
    const char* what;
    std::vector<int> log;
    int limit;
    std::vector<int> kept;
    std::vector<int> dropped;
  } cases[] = {
      {"within the limit: nothing goes", {5, 3, 1}, 10, {5, 3, 1}, {}},
      {"exactly at the limit: nothing goes", {5, 3, 2}, 10, {5, 3, 2}, {}},
      {"one over: the oldest after the persona goes", {5, 3, 3}, 10, {5, 3}, {3}},
      {"several go, oldest first", {4, 1, 2, 3, 4}, 8, {4, 4}, {1, 2, 3}},
      {"a small old message behind a big one goes too", {4, 1, 5, 4}, 8, {4, 4}, {1, 5}},
      {"the newest goes last", {4, 9}, 8, {4}, {9}},
      {"the persona alone, within", {8}, 8, {8}, {}},
  };
  for (const Case& c : cases) {
    MessageList log = logOf(c.log);
    const TrimmedLog trimmed = trimToTokenLimit(log, c.limit, countChars);
    EXPECT_EQ(sizesOf(log), c.kept) << c.what;
    EXPECT_EQ(sizesOf(trimmed.dropped), c.dropped) << c.what;
    EXPECT_EQ(trimmed.tokens, countChars(log)) << c.what;
  }
}

// A fixed part per request, as the chat token count has (the reply's priming).
TEST(TrimToTokenLimit, AFixedPartOfTheCountIsCountedOnceNotPerMessage) {
  const auto primed = [](const MessageList& messages) { return 3 + countChars(messages); };
  MessageList log = logOf({4, 2, 2, 2});
  const TrimmedLog trimmed = trimToTokenLimit(log, 11, primed);
  EXPECT_EQ(sizesOf(log), (std::vector<int>{4, 2, 2}));
  EXPECT_EQ(trimmed.tokens, primed(log));
}

// A long log must not be recounted after every removal: the work grows with the log once.
TEST(TrimToTokenLimit, CountsEachMessageAtMostOnceAndNotTheDroppedPast) {
  MessageList log = logOf(std::vector<int>(2000, 10));
  log.front() = ChatMessage::user(std::string(50, 'p'));
  long counted = 0;
  const auto tally = [&counted](const MessageList& messages) {
    const int n = countChars(messages);
    counted += n;
    return n;
  };
  trimToTokenLimit(log, 250, tally);
  EXPECT_EQ(log.size(), 21u);
  EXPECT_LE(counted, 50 + 21 * 10);  // the persona, the 20 kept and the first one that failed
}

TEST(TrimToTokenLimit, AStopEndsTheTrimAndLeavesTheLogWhole) {
  MessageList log = logOf({4, 3, 3, 3, 3});
  int asked = 0;
  const auto stopAfterOne = [&asked] { return ++asked > 1; };
  EXPECT_THROW(trimToTokenLimit(log, 10, countChars, stopAfterOne), TrimStopped);
  EXPECT_EQ(sizesOf(log), (std::vector<int>{4, 3, 3, 3, 3}));
}

TEST(TrimToTokenLimit, APersonaOverTheLimitIsAnErrorNamingBothCounts) {
  const auto trim = [] {
    MessageList log = logOf({12, 1});
    trimToTokenLimit(log, 10, countChars);
  };
  EXPECT_TRUE(test::throwsContaining<std::length_error>(trim, "12 tokens"));
  EXPECT_TRUE(test::throwsContaining<std::length_error>(trim, "limit of 10"));
}

}  // namespace
}  // namespace ostrelle
