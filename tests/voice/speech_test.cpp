// The voice against a local speech service and stand-in synthesizer programs: what is asked
// for, in which order, what a stop drops, and that the typing never waits for any of it.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "chat/chat.h"
#include "conversation_fixtures.h"
#include "local_chat_server.h"
#include "test_support.h"
#include "throws.h"
#include "voice/ghost_voice.h"
#include "voice/speech_queue.h"

namespace ostrelle::voice {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A mono 16-bit WAV of `ms` milliseconds at 8 kHz, a tone of `amplitude` (0..1).
std::string makeWav(int ms, double amplitude) {
  return test::toneWav(ms, 8000, amplitude, 380);
}

// The length of the sound the local service makes for `input`: 10 ms per byte.
std::chrono::milliseconds soundLength(const std::string& input) {
  return std::chrono::milliseconds(10 * input.size());
}

// Writes down what it is given to play.
class RecordingOutput : public SoundOutput {
 public:
  void play(WavSound sound, const std::string& ghost_path) override {
    std::lock_guard lock(mutex_);
    played_.push_back(sound.duration());
    ghosts_.push_back(ghost_path);
  }
  void silence() override { ++silenced; }
  std::vector<std::chrono::milliseconds> played() {
    std::lock_guard lock(mutex_);
    return played_;
  }
  std::atomic<int> silenced{0};

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> played_;
  std::vector<std::string> ghosts_;
};

// A speech endpoint on 127.0.0.1 that answers each request with a WAV as long as its input
// says (soundLength), or as a test sets it to: failing, or held until `hold` opens.
class SpeechService {
 public:
  SpeechService() {
    server_.server.Post(
        "/v1/audio/speech", [this](const httplib::Request& request, httplib::Response& response) {
          const auto body = nlohmann::json::parse(request.body);
          {
            std::lock_guard lock(mutex_);
            inputs_.push_back(body.value("input", ""));
            bodies_.push_back(body);
            authorization_ = request.get_header_value("Authorization");
          }
          if (held) hold.wait();
          if (failing) {
            response.status = 500;
            response.set_content(R"({"error":{"message":"the voice is out"}})", "application/json");
            return;
          }
          response.set_content(
              makeWav(static_cast<int>(soundLength(body.value("input", "")).count()), 0.5),
              "audio/wav");
        });
  }
  std::string baseUrl() const { return server_.baseUrl(); }
  std::vector<std::string> inputs() {
    std::lock_guard lock(mutex_);
    return inputs_;
  }
  nlohmann::json lastBody() {
    std::lock_guard lock(mutex_);
    return bodies_.back();
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::atomic<bool> failing{false};
  std::atomic<bool> held{false};
  test::Gate hold;

 private:
  test::LocalChatServer server_;
  std::mutex mutex_;
  std::vector<std::string> inputs_;
  std::vector<nlohmann::json> bodies_;
  std::string authorization_;
};

class FolderGhost : public Ghost {
 public:
  FolderGhost(std::string path, FaceSymbols faces) : Ghost("folder", std::move(path), faces) {}
  ChatMessage Base() const override { return ChatMessage::user("persona"); }
};

const FaceSymbols kFaces = {{"[普通]", 0}, {"[笑い]", 1}};
const std::vector<std::string> kReply = {"[笑い]こんにちは", "。今日は[普", "通]いい天気ですね！",
                                         "では"};
const std::vector<std::string> kSentences = {"こんにちは。", "今日はいい天気ですね！", "では"};

// An exchange with a scripted chat service whose replies the queue follows.
class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chat::setBaseUrl(speech.baseUrl());
    chat::setApiKey("sk-voice-test");
    host.setCurrent(std::make_shared<test::TestGhost>("poro", kFaces));
    exchange.setTypingPause(0ms);
    service.setReply([] { return test::scriptedReply(kReply); });
  }
  void TearDown() override {
    chat::setBaseUrl("");
    chat::setApiKey("");
  }
  // Runs one exchange to its end (on this thread) and what the balloon was asked to show.
  std::vector<std::string> talk() {
    display.calls.clear();
    exchange.chatWithMessageStream_(ChatMessage::user("やあ"));
    main_thread.runAll();
    return display.calls;
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(failures_mutex_);
    return failures_;
  }

  test::ScopedEnv no_environment_url{"OPENAI_BASE_URL", std::nullopt};
  SpeechService speech;
  RecordingOutput output;
  std::mutex failures_mutex_;
  std::vector<std::string> failures_;
  // Made before the exchange, which holds it as its listener: it goes after the exchange.
  std::shared_ptr<SpeechQueue> queue =
      std::make_shared<SpeechQueue>(output, [this](const std::string& failure) {
        std::lock_guard lock(failures_mutex_);
        failures_.push_back(failure);
      });
  test::MemoryHost host;
  test::HeldQueue main_thread;
  test::RecordingDisplay display;
  test::ScriptedService service;
  TalkExchange exchange{host, display, main_thread, &service};
};

TEST_F(VoiceTest, SpeaksEachSentenceInOrderWithoutFaceSymbolsThroughTheChatServicesEndpoint) {
  queue->setBackend(makeEndpointSpeech({.model = "tts-test", .voice = "alloy"}));
  exchange.setReplyListener(queue);
  talk();
  ASSERT_TRUE(test::eventually([&] { return output.played().size() == kSentences.size(); }));
  EXPECT_EQ(speech.inputs(), kSentences);
  std::vector<std::chrono::milliseconds> expected;
  for (const auto& sentence : kSentences) expected.push_back(soundLength(sentence));
  EXPECT_EQ(output.played(), expected);  // played in the order of the reply
  const nlohmann::json body = speech.lastBody();
  EXPECT_EQ(body["model"], "tts-test");
  EXPECT_EQ(body["voice"], "alloy");
  EXPECT_EQ(body["response_format"], "wav");
  EXPECT_EQ(speech.authorization(), "Bearer sk-voice-test");
  EXPECT_TRUE(failures().empty());
}

TEST_F(VoiceTest, AGhostNamesItsVoiceAndItsOpenMouthsButNeverAProgram) {
  test::TempDir folder;
  test::writeFile(folder.path() / "ghost.yaml",
                  "name: f\nvoice: nova\nmouth:\n  0: 4\n  1: 5\n  x: 2\n");
  std::string problem;
  const GhostVoice read = readGhostVoice(folder.path().string(), &problem);
  EXPECT_EQ(read.voice, "nova");
  EXPECT_EQ(read.open_mouths, (std::map<int, int>{{0, 4}, {1, 5}}));
  EXPECT_NE(problem.find("\"x\""), std::string::npos) << problem;
  // A voice that looks like a command is only a name handed to the back end.
  test::writeFile(folder.path() / "ghost.yaml", "name: f\nvoice: \"rm -rf ~; nova\"\n");
  host.setCurrent(std::make_shared<FolderGhost>(folder.path().string(), kFaces));
  queue->setBackend(makeEndpointSpeech({}));
  exchange.setReplyListener(queue);
  talk();
  ASSERT_TRUE(test::eventually([&] { return output.played().size() == kSentences.size(); }));
  EXPECT_EQ(speech.lastBody()["voice"], "rm -rf ~; nova");
}

TEST_F(VoiceTest, AStopSilencesAndDropsWhatWaitedAndTheVoiceGoesOnWithTheNextSentence) {
  queue->setBackend(makeEndpointSpeech({}));
  speech.held = true;
  for (const auto& sentence : kSentences) queue->say(sentence, "/ghosts/poro");
  ASSERT_TRUE(test::eventually([&] { return speech.inputs().size() == 1; }));
  queue->stop();
  EXPECT_EQ(output.silenced, 1);
  speech.held = false;
  speech.hold.open();
  queue->say("次です。", "/ghosts/poro");
  ASSERT_TRUE(test::eventually([&] { return output.played().size() == 1; }));
  EXPECT_EQ(output.played().front(), soundLength("次です。"));
  EXPECT_EQ(speech.inputs(), (std::vector<std::string>{kSentences[0], "次です。"}));
  EXPECT_TRUE(failures().empty()) << "a stop is no failure";
}

TEST_F(VoiceTest, AFailingOrHeldSpeechEndpointLeavesTheTypingAsItIs) {
  const std::vector<std::string> silent = talk();
  ASSERT_FALSE(silent.empty());
  queue->setBackend(makeEndpointSpeech({}));
  exchange.setReplyListener(queue);

  speech.failing = true;
  EXPECT_EQ(talk(), silent);
  ASSERT_TRUE(test::eventually([&] { return speech.inputs().size() == kSentences.size(); }));
  ASSERT_TRUE(test::eventually([&] { return !failures().empty(); }));
  EXPECT_EQ(failures().size(), 1u) << "told once, not per sentence";
  EXPECT_NE(failures().front().find("the voice is out"), std::string::npos) << failures().front();
  EXPECT_TRUE(output.played().empty());

  // Held: the reply is typed whole while the endpoint has not answered its first sentence.
  speech.failing = false;
  speech.held = true;
  EXPECT_EQ(talk(), silent);
  EXPECT_FALSE(exchange.talking);
  EXPECT_TRUE(output.played().empty());
  queue->stop();
  speech.hold.open();
}

// --- the command back end ------------------------------------------------------------------

class CommandSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override { test::writeFile(dir.path() / "sound.wav", makeWav(250, 0.5)); }
  // An executable script `name` with `body`, its path quoted for a command line.
  std::string script(const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    test::writeFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return '"' + path.string() + '"';
  }
  WavSound speak(const std::string& command, std::chrono::milliseconds timeout = 10s) {
    return makeCommandSpeech({command, timeout})
        ->synthesize("こんにちは。", "nova", std::make_shared<chat::StopSignal>());
  }
  test::TempDir dir;
};

TEST_F(CommandSpeechTest, RunsTheProgramWithoutAShellAndReadsItsWav) {
  const fs::path heard = dir.path() / "heard text.txt";
  const fs::path voice = dir.path() / "voice.txt";
  const std::string command =
      script("say.sh", "cat > \"$1\"; printf %s \"$OSTRELLE_VOICE\" > \"$2\"; cat \"$3\"") + " \"" +
      heard.string() + "\" " + voice.string() + " " + (dir.path() / "sound.wav").string() +
      " ; touch " + (dir.path() / "pwned").string();
  const WavSound sound = speak(command);
  EXPECT_EQ(sound.duration(), 250ms);
  EXPECT_EQ(test::readFile(heard), "こんにちは。");
  EXPECT_EQ(test::readFile(voice), "nova");
  EXPECT_FALSE(fs::exists(dir.path() / "pwned")) << "a ';' must not reach a shell";
}

TEST_F(CommandSpeechTest, AProgramThatHangsFailsOrWritesGarbageIsASpeechError) {
  struct Case {
    std::string command;
    std::string said, also_said = {};
  };
  const Case cases[] = {
      {script("hang.sh", "exec sleep 30"), "did not finish within 0.3 s"},
      {script("garbage.sh", "cat > /dev/null; echo 'no sound here'"), "not a WAV"},
      {script("fails.sh", "echo 'no voice data' >&2; exit 3"), "exit 3", "no voice data"},
      {(dir.path() / "missing").string(), "could not start"},
      {"  ", "no speech command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(test::throwsContaining<SpeechError>([&] { speak(c.command, 300ms); },
                                                    {c.said, c.also_said}));
  }
}

// --- the sound ------------------------------------------------------------------------------

TEST(WavSound, ReadsPcmAndTellsItsLoudnessStepByStep) {
  std::string wav = makeWav(200, 0.5);
  // A synthesizer writing to a pipe cannot know the length: it states 0xFFFFFFFF.
  wav.replace(40, 4, "\xFF\xFF\xFF\xFF");
  const WavSound sound = parseWav(wav);
  EXPECT_EQ(sound.sample_rate, 8000);
  EXPECT_EQ(sound.duration(), 200ms);
  std::string quiet_then_loud = makeWav(160, 0.0);
  quiet_then_loud += makeWav(160, 0.8).substr(44);
  quiet_then_loud.replace(40, 4, std::string("\x00\x14\x00\x00", 4));  // 320 ms of data
  const std::vector<float> levels = parseWav(quiet_then_loud).loudness(80ms);
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_LT(levels[0], 0.01f);
  EXPECT_LT(levels[1], 0.01f);
  EXPECT_GT(levels[2], 0.4f);
  EXPECT_GT(levels[3], 0.4f);
}

TEST(WavSound, RefusesWhatIsNotAPlayableWav) {
  std::string float64 = makeWav(10, 0.5);
  float64[20] = 3;  // IEEE float
  float64[34] = 64;
  const std::pair<std::string, std::string> cases[] = {
      {"", "not a WAV"},
      {"<html>busy</html>", "not a WAV"},
      {makeWav(10, 0.5).substr(0, 36), "without its data"},
      {float64, "unsupported kind"},
  };
  for (const auto& [bytes, said] : cases) {
    const std::string& wav = bytes;  // a structured binding is not captured by every compiler
    EXPECT_TRUE(test::throwsContaining<SoundFormatError>([&] { parseWav(wav); }, said));
  }
}

}  // namespace
}  // namespace ostrelle::voice
