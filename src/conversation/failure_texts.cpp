/*
 * Turns a failed request or step into the Japanese text for the balloon, and a refused request
 * into one line for standard error. The explanation is chosen first, by error kind, HTTP status or
 * step; the heading then goes before it and the failure's own text, if there is any, after it.
 * Nothing is kept between calls.
 */
#include "conversation/failure_texts.h"

#include "conversation/talk_exchange.h"

namespace ostrelle {
namespace {

std::string failureText(const std::string& explanation, const std::string& detail) {
  std::string text = std::string(kErrorHeading) + "\n\n" + explanation;
  if (!detail.empty()) text += "\n" + detail;
  return text;
}

// The statuses with a text of their own are tried first, then the 5xx range, and only then the
// kind. So a 502 whose body is not JSON is told as the service's own error, while a 400 of that
// kind points to the base address.
std::string statusExplanation(const chat::RequestError& error) {
  const std::string status = "（HTTP " + std::to_string(error.status) + "）";
  switch (error.status) {
    case 401:
      return "APIキーが正しくないか、使えなくなっています。キャラクターを右クリックして"
             "「APIキーを登録」から登録し直してください。" +
             status;
    case 403:
      return "このAPIキーには、この要求が許されていません。キーの権限とアカウントの設定を"
             "確かめてください。" +
             status;
    case 404:
      return "チャットサービスのアドレスかモデルが見つかりません。ベースアドレスとモデル名を"
             "確かめてください。" +
             status;
    case 429:
      return "要求が多すぎるか、利用の上限に達しました。しばらく待つか、アカウントの利用枠を"
             "確かめてください。" +
             status;
    default:
      break;
  }
  if (error.status >= 500 && error.status < 600)
    return "チャットサービスの側でエラーが起きました。しばらくしてからもう一度試してください。" +
           status;
  if (error.kind == chat::RequestErrorKind::NotJson)
    return "チャットサービスから読めない答えが返りました。ベースアドレスがチャットサービスを"
           "指しているか確かめてください。" +
           status;
  return "チャットサービスが要求を受け付けませんでした。" + status;
}

}  // namespace

std::string requestFailureText(const chat::RequestError& error) {
  using Kind = chat::RequestErrorKind;
  std::string explanation;
  switch (error.kind) {
    // Returns before failureText, which would put the heading even over an empty explanation.
    case Kind::Stopped:
      return {};
    case Kind::Connect:
      explanation = "チャットサービス" +
                    (error.address.empty() ? std::string() : "（" + error.address + "）") +
                    "に接続できませんでした。サーバーが動いているか、ネットワークを確かめて"
                    "ください。";
      break;
    case Kind::Timeout:
      explanation =
          "チャットサービスの応答が時間内にありませんでした。しばらくしてからもう一度試して"
          "ください。";
      break;
    case Kind::Tls:
      explanation =
          "チャットサービスと安全な接続ができませんでした。アドレスと証明書の設定を確かめて"
          "ください。";
      break;
    case Kind::Status:
    // NotJson shares the status texts, so a 401 without a JSON body still tells the user to
    // register the key again.
    case Kind::NotJson:
      explanation = statusExplanation(error);
      break;
    case Kind::NotEventStream:
      explanation =
          "チャットサービスの代わりに別のページが答えました。ベースアドレスがチャットサービスを"
          "指しているか、ネットワークのログインが要らないか確かめてください。";
      break;
    case Kind::InvalidKey:
      explanation =
          "APIキーに改行などの使えない文字が入っています。キャラクターを右クリックして"
          "「APIキーを登録」から登録し直してください。";
      break;
    case Kind::Other:
      explanation = "チャットサービスに要求を送れませんでした。";
      break;
  }
  return failureText(explanation, error.message);
}

std::string stepFailureText(ExchangeStep step, const std::string& detail, bool too_long) {
  std::string explanation;
  switch (step) {
    case ExchangeStep::FindGhost:
      explanation = "ゴーストが読み込まれていません。";
      break;
    case ExchangeStep::ReadLog:
      explanation = "会話の記録を読めませんでした。この会話は保存されません。";
      break;
    // `too_long` matters in this step alone; the detail is added below either text.
    case ExchangeStep::CountTokens:
      explanation = too_long ? "ゴーストの人格の文章が長すぎて送れません（上限 " +
                                   std::to_string(TalkExchange::kTokenLimit) + " トークン）。"
                             : std::string(
                                   "トークン数を数えられませんでした（トークナイザーのデータを"
                                   "用意できませんでした）。この会話は送られていません。");
      break;
    case ExchangeStep::Request:
      explanation = "チャットサービスとのやりとりに失敗しました。";
      break;
    case ExchangeStep::SaveLog:
      explanation = "会話の記録を保存できませんでした。";
      break;
  }
  return failureText(explanation, detail);
}

// The reply stays in front and no error heading is added, so the user can still read it.
std::string unsavedReplyText(const std::string& shown, const std::string& detail) {
  return shown + "\n\n（この会話は保存できませんでした）\n" + detail;
}

// A status of 0 is no HTTP status, so the bracketed part is left out for it.
std::string requestFailureLine(const chat::RequestError& error) {
  std::string line = "exchange failed: request refused";
  if (error.status != 0) line += " (HTTP " + std::to_string(error.status) + ")";
  line += ": ";
  // Each line break character becomes one space, so \r\n gives two. Bytes of multi-byte UTF-8
  // characters never equal either one, so Japanese text passes unchanged.
  for (const char c : error.message) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line + "\n";
}

}  // namespace ostrelle
