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
  } cases[] = {
      {"within the limit: nothing goes", {5, 3, 1}, 10, {5, 3, 1}},
      {"exactly at the limit: nothing goes", {5, 3, 2}, 10, {5, 3, 2}},
      {"one over: the oldest after the persona goes", {5, 3, 3}, 10, {5, 3}},
      {"several go, oldest first", {4, 1, 2, 3, 4}, 8, {4, 4}},
      {"the newest goes last", {4, 9}, 8, {4}},
      {"the persona alone, within", {8}, 8, {8}},
  };
  for (const Case& c : cases) {
    MessageList log = logOf(c.log);
    const int count = trimToTokenLimit(log, c.limit, countChars);
    EXPECT_EQ(sizesOf(log), c.kept) << c.what;
    EXPECT_EQ(count, countChars(log)) << c.what;
  }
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
