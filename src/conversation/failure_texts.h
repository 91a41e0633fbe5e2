#pragma once
// What the balloon says when an exchange fails: Japanese, with what to do, and the
// service's or the library's own text on a line of its own.

#include <string>

#include "chat/reply_stream.h"

namespace ostrelle {

// The first line of every failure shown in place of a reply.
inline constexpr const char* kErrorHeading = "エラーが発生しました。";
// Added at the end of a reply whose stream broke off.
inline constexpr const char* kStreamBrokenNote = "（通信が途切れました）";
// Added at the end of a reply that the user stopped.
inline constexpr const char* kStoppedNote = "（止めました）";

// The step of an exchange that failed before its reply could be shown.
enum class ExchangeStep { FindGhost, ReadLog, CountTokens, Request, SaveLog };

// The balloon's text for a request the service refused or that could not be made; empty
// for a request the user stopped (nothing is shown for it).
std::string requestFailureText(const chat::RequestError& error);

// The one line on standard error for a refused request, as for every failed exchange:
// "exchange failed: request refused[ (HTTP <status>)]: <message>", line breaks made spaces.
std::string requestFailureLine(const chat::RequestError& error);

// The balloon's text for a failure at `step` before any reply was shown; `detail` is the
// failure's own text. A persona over the token limit (`too_long`) has a text of its own.
std::string stepFailureText(ExchangeStep step, const std::string& detail, bool too_long = false);

// `shown` (the reply as shown) with the note that it could not be saved.
std::string unsavedReplyText(const std::string& shown, const std::string& detail);

}  // namespace ostrelle
