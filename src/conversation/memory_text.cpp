#include "conversation/memory_text.h"

#include "conversation/transcript.h"

namespace ostrelle {
namespace {

// Spaces and line breaks at both ends taken off.
std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The persona without the status block that the base message carries (its date changes
// at every boot and means nothing to the memory).
std::string personaText(const std::string& persona) {
  if (const auto block = findStatusBlock(persona)) return trimmed(persona.substr(0, block->offset));
  return trimmed(persona);
}

// The messages as lines to read, "<who>: <text>", face symbols and status blocks left out.
std::string transcriptText(const Ghost& ghost, const MessageList& messages) {
  MessageList log{ChatMessage::user("")};  // readableTranscript skips element 0
  log.insert(log.end(), messages.begin(), messages.end());
  std::string text;
  for (const TranscriptLine& line : readableTranscript(log, ghost)) {
    if (line.text.empty()) continue;
    switch (line.speaker) {
      case TranscriptLine::Speaker::User:
        // A prompt with a status block is an event of the program, not the user's words.
        text += line.status_folded ? "（できごと）" : "ユーザー: ";
        break;
      case TranscriptLine::Speaker::Ghost:
        text += ghost.name() + ": ";
        break;
      case TranscriptLine::Speaker::Event:
        text += "（できごと）";
        break;
      case TranscriptLine::Speaker::Other:
        text += "（その他）";
        break;
    }
    text += line.text + "\n";
  }
  return text;
}

}  // namespace

std::string memorySection(const MemoryText& memory) {
  if (memory.empty()) return {};
  std::string section =
      "\n\n――――\n【思い出】\nあなたがこれまでの会話から覚えていることです。"
      "会話の中で自然に活かしてください。\n";
  if (!memory.about_user.empty())
    section += std::string(kAboutUserMark) + "\n" + memory.about_user + "\n";
  if (!memory.story.empty()) section += std::string(kStoryMark) + "\n" + memory.story + "\n";
  return section;
}

MessageList withMemory(MessageList messages, const std::string& section) {
  if (section.empty() || messages.empty()) return messages;
  for (auto& [key, value] : messages.front().fields)
    if (key == "content") {
      value += section;
      return messages;
    }
  messages.front().fields.emplace_back("content", section);
  return messages;
}

int memoryTokens(const MemoryText& memory, const std::function<int(const MessageList&)>& count) {
  if (memory.empty()) return 0;
  return count({ChatMessage::user(memorySection(memory))});
}

MessageList foldRequest(const Ghost& ghost, const std::string& persona, const MemoryText& memory,
                        const MessageList& messages) {
  const std::string instructions =
      "あなたは会話の記録係です。次のキャラクター「" + ghost.name() +
      "」がユーザーと話した内容を、キャラクターの長期の記憶としてまとめ直します。\n"
      "キャラクターの設定:\n" +
      personaText(persona) +
      "\n\n今までの記憶に新しい会話を取り込み、記憶全体を書き直してください。"
      "キャラクターが話す言葉と同じ言語で書きます。\n"
      "答えは次の二つの部分だけにしてください。\n" +
      std::string(kAboutUserMark) +
      "\nユーザーについて分かったこと（名前、好み、話してくれた出来事など）。"
      "一行に一つの短い箇条書きで、多くても20行。\n" +
      std::string(kStoryMark) +
      "\nこれまでの物語。キャラクター自身の口調で、数段落まで。\n"
      "二つの部分をあわせて日本語で500文字ほど（英語なら250語ほど）までに収めてください。APIキーや"
      "合言葉のような秘密は書かないでくださ"
      "い。";
  std::string request = "今までの記憶:\n";
  request += memory.empty() ? "（まだありません）\n" : memorySection(memory);
  request += "\n新しい会話:\n" + transcriptText(ghost, messages);
  return {{{{"role", "system"}, {"content", instructions}}}, ChatMessage::user(request)};
}

std::optional<MemoryText> readFoldAnswer(std::string_view answer, const MemoryText& old) {
  const std::size_t about_at = answer.find(kAboutUserMark);
  const std::size_t story_at = answer.find(kStoryMark);
  if (about_at == std::string_view::npos && story_at == std::string_view::npos) {
    std::string story = trimmed(answer);
    if (story.empty()) return std::nullopt;
    return MemoryText{old.about_user, std::move(story)};
  }
  // A part runs from the end of its mark to the other mark when that follows, else the end.
  const auto part = [&](std::size_t at, std::size_t mark_size, std::size_t other) {
    const std::size_t begin = at + mark_size;
    const std::size_t end = other != std::string_view::npos && other > at ? other : answer.size();
    return trimmed(answer.substr(begin, end - begin));
  };
  MemoryText memory = old;
  if (about_at != std::string_view::npos)
    memory.about_user = part(about_at, kAboutUserMark.size(), story_at);
  if (story_at != std::string_view::npos)
    memory.story = part(story_at, kStoryMark.size(), about_at);
  if (memory.empty()) return std::nullopt;
  return memory;
}

}  // namespace ostrelle
