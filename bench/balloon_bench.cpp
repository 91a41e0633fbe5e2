// Cost of the real talk balloon while a reply is typed into it (offscreen Qt platform): one
// character more at a given length of text, the first reply of a fresh balloon typed whole,
// a reply that arrives in one piece until its text is painted, and a short exchange end to
// end (request, typing, save) with the scripted chat service of the exchange tests.
// Processor time is read from the thread's or the process's clock, so the figures hold
// on a busy machine better than wall time does.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "conversation_fixtures.h"
#include "frontend/draggable_window.h"
#include "frontend/talk_window_controller.h"
#include "host/host_actions.h"

namespace {

using namespace ostrelle;

double cpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
double threadCpu() {
  return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}
double processCpu() {
  return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The host as far as the balloon asks it: nothing runs.
class IdleHost final : public HostActions, public MemoryActions {
 public:
  void pokeGhost() override {}
  std::vector<std::string> registerApiKey(const std::string&) override { return {}; }
  GhostMenuEntries ghostMenuEntries() const override { return {}; }
  void switchGhost(const std::string&, SwitchDone) override {}
  GhostInstallOutcome installGhost(const std::string&) override { return {}; }
  std::shared_ptr<const Shell> currentShell() const override { return nullptr; }
  bool startsAtLogin() const override { return false; }
  std::optional<std::string> setStartAtLogin(bool) override { return std::nullopt; }
  bool ghostBooted() const override { return true; }
  Settings settings() const override { return {}; }
  std::vector<std::string> applySettings(const Settings&) override { return {}; }
  std::optional<std::string> baseUrlOverride() const override { return std::nullopt; }
  WindowPositions windowPositions() const override { return {}; }
  std::optional<std::string> saveWindowPositions(const WindowPositions&) override {
    return std::nullopt;
  }
  std::vector<PastConversation> conversationHistory() const override { return {}; }
  PastConversation readPastConversation(const PastConversation& listed) const override {
    return listed;
  }
  std::vector<PastConversation> searchHistory(const std::string&) const override { return {}; }
  MemoryActions& memoryActions() override { return *this; }
  void quit() override {}
  // MemoryActions
  MemoryState memoryState() override { return {}; }
  std::optional<std::string> saveMemory(const std::string&, const MemoryText&) override {
    return std::nullopt;
  }
  std::optional<std::string> undoMemoryUpdate(const std::string&) override { return std::nullopt; }
  std::optional<std::string> pauseMemory(const std::string&, bool) override { return std::nullopt; }
  std::optional<std::string> forgetMemory(const std::string&) override { return std::nullopt; }
};

// Counts the paints of a widget.
class PaintCounter final : public QObject {
 public:
  std::atomic<int> paints{0};

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A reply as the ghosts write them: short sentences, a line break now and then.
std::u32string replyText(std::size_t characters, bool paragraphs) {
  const std::u32string sentences[] = {U"今日はとてもいい天気ですね。",
                                      U"お散歩に行きたくなります！",
                                      U"ところで、最近読んだ本の話をしてもいいですか？",
                                      U"主人公が旅に出るお話なんです。",
                                      U"Hello, this part is in English for a change.",
                                      U"ふふ、ちょっと長くなりました。"};
  std::u32string text;
  for (std::size_t i = 0; text.size() < characters; ++i) {
    text += sentences[i % 6];
    if (paragraphs && i % 3 == 2) text += U'\n';
  }
  text.resize(characters);
  return text;
}

std::string utf8(const std::u32string& text) {
  return QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
}

struct Balloon {
  IdleHost host;
  test::MemoryHost exchanges;
  std::unique_ptr<TalkWindowController> talk;
  PaintCounter painted;

  explicit Balloon(chat::ChatService* service = nullptr) {
    talk = std::make_unique<TalkWindowController>(
        host, exchanges, [](int) {}, service);
    talk->delay = 0;  // the update returns once its events are handled
    talk->talkTextView()->viewport()->installEventFilter(&painted);
  }
  // Shows `text` the way a posted update does, and lets the balloon paint it.
  void show(const std::string& text) {
    talk->updateTalkLabel_(text);
    const int before = painted.paints;
    for (int round = 0; round < 50 && painted.paints == before; ++round)
      QCoreApplication::processEvents();
  }
};

// One character more when the balloon already shows `range(0)` characters; processor time
// per character over 100 characters typed from there.
void BM_TypeOneMore(benchmark::State& state, bool paragraphs) {
  const std::size_t from = std::size_t(state.range(0));
  const std::u32string text = replyText(from + 100, paragraphs);
  Balloon balloon;
  for (auto _ : state) {
    balloon.show(utf8(text.substr(0, from)));
    const double start = threadCpu();
    for (std::size_t n = from + 1; n <= from + 100; ++n) balloon.show(utf8(text.substr(0, n)));
    state.SetIterationTime((threadCpu() - start) / 100);
  }
  state.SetLabel("processor time per character");
}

// The first reply of a fresh balloon, typed one character at a time from its start: the
// whole processor time, and that of the first and the last hundred characters.
void BM_FirstReplyTyped(benchmark::State& state, bool paragraphs) {
  const std::size_t length = std::size_t(state.range(0));
  const std::u32string text = replyText(length, paragraphs);
  std::vector<std::string> prefixes;
  for (std::size_t n = 1; n <= length; ++n) prefixes.push_back(utf8(text.substr(0, n)));
  for (auto _ : state) {
    Balloon balloon;
    double first100 = 0, last100 = 0;
    const double start = threadCpu();
    for (std::size_t n = 1; n <= length; ++n) {
      const double before = threadCpu();
      balloon.show(prefixes[n - 1]);
      const double spent = threadCpu() - before;
      if (n <= 100) first100 += spent;
      if (n > length - 100) last100 += spent;
    }
    state.SetIterationTime(threadCpu() - start);
    state.counters["first100_ms_per_char"] = first100 * 1000 / 100;
    state.counters["last100_ms_per_char"] = last100 * 1000 / 100;
  }
  state.SetLabel("processor time of the whole reply");
}

// A reply of `range(0)` characters that arrived in one piece, from the update to the end of
// its paint (wall time); `first` in a fresh balloon that was never shown.
void BM_ChunkToScreen(benchmark::State& state, bool first) {
  const std::string text = utf8(replyText(std::size_t(state.range(0)), true));
  std::unique_ptr<Balloon> warm;
  if (!first) {
    warm = std::make_unique<Balloon>();
    warm->show("こんにちは");
  }
  for (auto _ : state) {
    std::unique_ptr<Balloon> fresh;
    if (first) {
      state.PauseTiming();
      fresh = std::make_unique<Balloon>();
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      warm->show("こんにちは");
      state.ResumeTiming();
    }
    (first ? *fresh : *warm).show(text);
  }
}

// One short exchange with the real balloon and exchange: the request to the scripted
// service, the reply typed at the default pace, the log saved. Processor time of the whole
// process (the exchange thread included) from the event to the end of the exchange.
void BM_ShortExchange(benchmark::State& state) {
  static test::ScriptedService service;
  service.setReply([] {
    return test::scriptedReply({"[笑い]こん", "にちは！", "今日も", "来てくれて", "うれしい",
                                "です。", "お話し", "しましょう", "か？"});
  });
  Balloon balloon(&service);
  balloon.talk->delay = 0.1;  // as in the program
  auto ghost = std::make_shared<test::TestGhost>("bench", FaceSymbols{{"[笑い]", 1}});
  balloon.exchanges.setCurrent(ghost);
  bool first = true;
  for (auto _ : state) {
    balloon.exchanges.setLog(*ghost, {ChatMessage::user("persona")});
    // The waits sleep in the event loop as the program's own do: a loop of processEvents()
    // would spin and measure itself.
    QEventLoop exchange;
    const double start = processCpu();
    balloon.talk->chatBackground_(ChatMessage::user("やあ"), [&](ExchangeOutcome) {
      QMetaObject::invokeMethod(&exchange, &QEventLoop::quit, Qt::QueuedConnection);
    });
    exchange.exec();
    QEventLoop settle;  // the last paint
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    const double spent = processCpu() - start;
    state.SetIterationTime(spent);
    if (first) state.counters["first_ms"] = spent * 1000;
    first = false;
  }
  state.SetLabel("processor time of the process");
}

void registerAll() {
  for (const bool paragraphs : {true, false}) {
    const std::string shape = paragraphs ? "paragraphs" : "one_paragraph";
    benchmark::RegisterBenchmark(("BM_TypeOneMore/" + shape).c_str(), BM_TypeOneMore, paragraphs)
        ->Arg(0)
        ->Arg(1000)
        ->Arg(2900)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_FirstReplyTyped/" + shape).c_str(), BM_FirstReplyTyped,
                                 paragraphs)
        ->Arg(3000)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_ChunkToScreen/first", BM_ChunkToScreen, true)
      ->Arg(300)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ChunkToScreen/warm", BM_ChunkToScreen, false)
      ->Arg(300)
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ShortExchange", BM_ShortExchange)
      ->UseManualTime()
      ->Iterations(4)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
