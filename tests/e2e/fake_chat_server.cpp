// A stand-in for the chat completions service on 127.0.0.1, for the end-to-end test.
// Streams a Japanese reply (with a face symbol in front) as server-sent events, a few
// characters per event with short pauses, and records every request.
//
// A request that names a temperature is a memory update (the program's only such request):
// it gets a memory built from the lines the user typed in it ("ユーザー: ..." lines), and
// <record-dir>/request-n.kind says "memory".
//
// Usage: fake_chat_server <record-dir> <expected-key> [--troubled <seed> | --long-after N]
// Writes the port to <record-dir>/port once listening. For request n (1, 2, ...) it writes
// <record-dir>/request-n.json (the body) and <record-dir>/request-n.auth ("ok" when the
// Authorization header carried the expected key, else "bad").
// With --troubled, for the soak test, each request draws (from the seed and n) one of: a
// normal reply, a connection dropped mid-reply, a reply that stalls for a few seconds, an
// error status, or a 200 answer that is an HTML page; <record-dir>/request-n.kind names it.
// With --long-after N, every request after the N-th gets a long reply (kLongReply, to
// <record-dir>/long-reply.txt), streamed slowly; <record-dir>/request-n.end then says "done"
// when it was sent whole and "cut" when the client closed the connection before.
// The speech endpoint (<base>/audio/speech) answers request n with a WAV tone of
// kSpeechPerCharacter per character of its input, and writes <record-dir>/speech-n.json (the
// body) and <record-dir>/speech-n.ms (the tone's length in milliseconds).

#include <httplib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The replies, in the order in which requests come: the boot greeting, the answer to a
// click, the greeting of the ghost switched to; later requests get the last one.
const std::vector<std::string> kReplies = {
    "[呆れ]おはようございます。今日も一日、よろしくお願いしますね。",
    "[振り向き]はい、なんでしょう？呼びましたか？",
    "[笑顔]こんにちは、ミントです！お話ししましょう。",
};

// A long reply, streamed two characters per event every kLongPause: it takes a while.
std::string longReply() {
  std::string text = "[振り向き]";
  for (int i = 1; i <= 12; ++i)
    text += "これは長いお話の" + std::to_string(i) + "行目です。ゆっくり届きます。\n";
  return text;
}
constexpr std::chrono::milliseconds kLongPause{60};

void writeText(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, path);
}

// How long the speech endpoint's tone lasts per character of the text.
constexpr int kSpeechPerCharacterMs = 90;

std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string event(const nlohmann::json& delta) {
  nlohmann::json chunk = {{"id", "chatcmpl-e2e"},
                          {"object", "chat.completion.chunk"},
                          {"choices", {{{"index", 0}, {"delta", delta}}}}};
  return "data: " + chunk.dump() + "\n\n";
}

// The answer to a memory update: each line the user typed becomes an item of what the ghost
// knows about the user, after the items the request's memory already held.
std::string memoryAnswer(const nlohmann::json& body) {
  std::string about;
  std::string request;
  for (const auto& message : body.at("messages"))
    if (message.value("role", "") == "user") request = message.value("content", "");
  std::istringstream lines(request);
  std::string line;
  bool in_about = false;
  while (std::getline(lines, line)) {
    if (line == "【ユーザーについて】") {
      in_about = true;
      continue;
    }
    if (line.rfind("【", 0) == 0 || line.empty()) in_about = false;
    if (in_about) about += line + "\n";
    if (line.rfind("ユーザー: ", 0) == 0)
      about += "- " + line.substr(std::string("ユーザー: ").size()) + "\n";
  }
  return "【ユーザーについて】\n" + about +
         "【これまでの物語】\nわたしたちは、今日も少しお話ししました。";
}

// What a troubled service does with one request.
enum class Trouble { None, Drop, Stall, Status, Html };

Trouble drawTrouble(unsigned seed, int n) {
  std::mt19937 random(seed * 7919u + static_cast<unsigned>(n));
  const int roll = std::uniform_int_distribution<int>(0, 99)(random);
  if (roll < 50) return Trouble::None;
  if (roll < 62) return Trouble::Drop;
  if (roll < 74) return Trouble::Stall;
  if (roll < 87) return Trouble::Status;
  return Trouble::Html;
}

const char* troubleName(Trouble trouble) {
  switch (trouble) {
    case Trouble::None:
      return "reply";
    case Trouble::Drop:
      return "drop";
    case Trouble::Stall:
      return "stall";
    case Trouble::Status:
      return "status";
    case Trouble::Html:
      return "html";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const bool troubled = argc == 5 && std::string(argv[3]) == "--troubled";
  const bool long_mode = argc == 5 && std::string(argv[3]) == "--long-after";
  if (argc != 3 && !troubled && !long_mode) {
    std::cerr << "usage: fake_chat_server <record-dir> <expected-key> [--troubled <seed> | "
                 "--long-after N]\n";
    return 2;
  }
  const unsigned seed = troubled ? static_cast<unsigned>(std::stoul(argv[4])) : 0;
  const int long_after = long_mode ? std::stoi(argv[4]) : -1;
  const fs::path record_dir = argv[1];
  const std::string expected_auth = std::string("Bearer ") + argv[2];
  std::mutex mutex;
  int requests = 0;

  httplib::Server server;
  server.Post(R"(.*/chat/completions)", [&](const httplib::Request& req, httplib::Response& res) {
    int n;
    {
      std::lock_guard lock(mutex);
      n = ++requests;
    }
    const std::string stem = "request-" + std::to_string(n);
    writeText(record_dir / (stem + ".auth"),
              req.get_header_value("Authorization") == expected_auth ? "ok" : "bad");
    writeText(record_dir / (stem + ".json"), req.body);

    const auto body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    const bool memory = body.is_object() && body.contains("temperature");
    if (memory) writeText(record_dir / (stem + ".kind"), "memory");
    const Trouble trouble = troubled ? drawTrouble(seed, n) : Trouble::None;
    if (troubled) writeText(record_dir / (stem + ".kind"), troubleName(trouble));
    if (trouble == Trouble::Status) {
      res.status = n % 2 ? 500 : 429;
      res.set_content(R"({"error":{"message":"The fake service is overloaded."}})",
                      "application/json");
      return;
    }
    if (trouble == Trouble::Html) {
      res.set_content("<!DOCTYPE html>\n<html><body>Please sign in to the network.</body></html>",
                      "text/html; charset=utf-8");
      return;
    }
    const bool is_long = !memory && long_after >= 0 && n > long_after;
    const std::string reply = memory    ? memoryAnswer(body)
                              : is_long ? longReply()
                                        : kReplies[std::min<size_t>(n, kReplies.size()) - 1];
    if (is_long) writeText(record_dir / "long-reply.txt", reply);
    auto events = std::make_shared<std::vector<std::string>>();
    events->push_back(event({{"role", "assistant"}, {"content", ""}}));
    for (const std::string& piece : ostrelle::test::chunkCodePoints(reply, 2))
      events->push_back(event({{"content", piece}}));
    events->push_back("data: [DONE]\n\n");
    const auto pause = is_long ? kLongPause : std::chrono::milliseconds(40);
    const fs::path end_file = record_dir / (stem + ".end");
    res.set_chunked_content_provider(
        "text/event-stream",
        [events, trouble, pause, i = size_t{0}](size_t, httplib::DataSink& sink) mutable {
          if (i == events->size()) {
            sink.done();
            return true;
          }
          if (i == 4 && trouble == Trouble::Drop) return false;  // gone without a word
          if (i == 4 && trouble == Trouble::Stall)
            std::this_thread::sleep_for(std::chrono::seconds(3));
          std::this_thread::sleep_for(pause);
          const std::string& e = (*events)[i++];
          return sink.write(e.data(), e.size()) && sink.is_writable();
        },
        [end_file](bool success) { writeText(end_file, success ? "done" : "cut"); });
  });

  int speeches = 0;
  server.Post(R"(.*/audio/speech)", [&](const httplib::Request& req, httplib::Response& res) {
    int n;
    {
      std::lock_guard lock(mutex);
      n = ++speeches;
    }
    const std::string stem = "speech-" + std::to_string(n);
    writeText(record_dir / (stem + ".json"), req.body);
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    const std::string input = body.is_object() ? body.value("input", "") : "";
    const int ms = static_cast<int>(codePoints(input)) * kSpeechPerCharacterMs;
    writeText(record_dir / (stem + ".ms"), std::to_string(ms));
    res.set_content(ostrelle::test::toneWav(ms, 24000, 0.37, 330), "audio/wav");
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "fake_chat_server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  writeText(record_dir / "port", std::to_string(port));
  server.listen_after_bind();
  return 0;
}
