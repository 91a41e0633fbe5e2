/*
 * Checks the token count of a message list: fixed overheads plus the encoded length of the field
 * values, with figures that depend on the model. The suite first fills a temporary cache with rank
 * files and points the tokenizer at it through an environment variable, which all tests share.
 * Expected counts come partly from literals and partly from encoding the same text directly. The
 * remaining tests cover model names that are refused and text that cannot be counted.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "chat/chat.h"
#include "test_support.h"
#include "throws.h"
#include "tokenizer/tokenizer.h"

namespace ostrelle::chat {
namespace {

// Rank files under their download-cache names, so nothing is fetched.
class TokenCountTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the variable is set before anything is
  // counted.
  static void SetUpTestSuite() {
    cache_ = new test::TempDir;
    const std::pair<const char*, const char*> files[] = {
        {"cl100k_base.tiktoken", "9b5ad71b2ce5302211f9c61530b329a4922fc6a4"},
        {"p50k_base.tiktoken", "ec7223a39ce59f226a68acc30dc1af2788490e15"},  // older models
    };
    for (const auto& [file, entry] : files)
      std::filesystem::copy_file(test::encodingsDir() / file, cache_->path() / entry);
    ::setenv("TIKTOKEN_CACHE_DIR", cache_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("TIKTOKEN_CACHE_DIR");
    delete cache_;
    // Cleared so that no dangling pointer remains if the suite is set up again in the same
    // process, as with repeated runs.
    cache_ = nullptr;
  }

  static int tokens(const std::string& text) {
    return static_cast<int>(tokenizer::get_encoding("cl100k_base").encode(text).size());
  }

  static test::TempDir* cache_;
};
test::TempDir* TokenCountTest::cache_ = nullptr;

TEST_F(TokenCountTest, CountsEveryValueWithTheModelsOverheads) {
  EXPECT_EQ(num_tokens_from_messages({}), 3);

  const ChatMessage plain = ChatMessage::user("hello world");
  EXPECT_EQ(num_tokens_from_messages({plain}), 10);  // 3 + 4 + "user" 1 + "hello world" 2
  const int r = tokens("user");
  const int c = tokens("hello world");
  EXPECT_EQ(num_tokens_from_messages({plain}), 7 + r + c);
  // One token less per message than the default model: 6 instead of 7 around the same text.
  EXPECT_EQ(num_tokens_from_messages({plain}, "gpt-4-0314"), 6 + r + c);

  ChatMessage named = plain;
  named.fields.emplace_back("name", "ミルフィーユ tovani");
  const int n = tokens("ミルフィーユ tovani");
  // A name costs its own tokens minus one here, but plus one for gpt-4-0314. A name of 10 tokens
  // would add 9 and 11.
  EXPECT_EQ(num_tokens_from_messages({named}), num_tokens_from_messages({plain}) + n - 1);
  EXPECT_EQ(num_tokens_from_messages({named}, "gpt-4-0314"),
            num_tokens_from_messages({plain}, "gpt-4-0314") + n + 1);
}

TEST_F(TokenCountTest, UndatedModelsCountAsTheirSnapshots) {
  // Three messages and one name give overheads of 3*4 - 1 = 11 and 3*3 + 1 = 10 in the two
  // families. With two messages and one name they would tie, and a mix-up of the models would go
  // unseen.
  const MessageList log = {
      {{{"role", "user"}, {"content", "あなたは「トヴァニ」です。[笑い]"}}},
      ChatMessage::assistant("こんにちは!😀 How are you?"),
      {{{"role", "user"}, {"content", "x"}, {"name", "bob"}, {"extra", "more text"}}},
  };
  EXPECT_EQ(num_tokens_from_messages(log, "gpt-3.5-turbo"),
            num_tokens_from_messages(log, "gpt-3.5-turbo-0301"));
  EXPECT_EQ(num_tokens_from_messages(log, "gpt-4"), num_tokens_from_messages(log, "gpt-4-0314"));
  EXPECT_EQ(num_tokens_from_messages(log), num_tokens_from_messages(log, "gpt-3.5-turbo-0301"));
}

TEST_F(TokenCountTest, OtherModelsAreNotImplemented) {
  // The list is empty, so the refusal depends on the model alone.
  EXPECT_TRUE(test::throwsExactly<tokenizer::NotImplementedError>(
      [] { num_tokens_from_messages({}, "gpt-4o"); },
      "num_tokens_from_messages() is not implemented for model gpt-4o. See "
      "https://github.com/openai/openai-python/blob/main/chatml.md for information "
      "on how messages are converted to tokens."));
  // The first two differ from accepted names only in their date, so a match by prefix would
  // wrongly let them through.
  for (const char* model :
       {"gpt-3.5-turbo-0613", "gpt-4-0613", "text-davinci-003", "no-such-model"}) {
    SCOPED_TRACE(model);
    EXPECT_TRUE(test::throwsContaining<tokenizer::NotImplementedError>(
        [&] { num_tokens_from_messages({ChatMessage::user("x")}, model); },
        std::string("model ") + model + ". See"));
  }
}

TEST_F(TokenCountTest, SpecialTokenTextAnywhereFailsTheCount) {
  // The first message is countable, yet the call must throw rather than return a partial sum.
  const MessageList log = {ChatMessage::user("fine"), ChatMessage::assistant("a <|endoftext|> b")};
  EXPECT_THROW(num_tokens_from_messages(log), tokenizer::ValueError);
  const MessageList in_a_name = {{{{"role", "user"}, {"content", "x"}, {"name", "<|endoftext|>"}}}};
  EXPECT_THROW(num_tokens_from_messages(in_a_name), tokenizer::ValueError);
}

}  // namespace
}  // namespace ostrelle::chat
