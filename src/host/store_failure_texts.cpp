/*
 * Builds the Japanese messages for failed start-up steps: each gives advice, then a blank line and
 * the caller's reason, unchanged, as the last part.
 */
#include "host/store_failure_texts.h"

namespace ostrelle {

std::string sampleNotPlacedText(const std::string& reason) {
  return "サンプルゴーストをデータフォルダへコピーできませんでした。"
         "ディスクの空きと書き込みの権限を確かめてください。起動はこのまま続けます。\n\n理由: " +
         reason;
}

std::string logNotStartedText(const std::string& ghost_name, const std::string& reason) {
  return "「" + ghost_name +
         "」の会話ログを用意できませんでした。ディスクの空きと書き込みの権限、"
         "ログの場所にフォルダなどが置かれていないかを確かめてください。\n\n理由: " +
         reason;
}

}  // namespace ostrelle
