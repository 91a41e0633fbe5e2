/*
 * Moves the voice options between a VoiceSettings value and the text entries of GeneralData, and
 * tells whether they can be used. Reading starts from the struct's defaults and lets each usable
 * entry replace one field, so a bad entry costs only its own field. Writing first reads the stored
 * state back and sets only what differs. Neither direction calls problem(), so a caller that wants
 * the check makes it separately.
 */
#include "stores/voice_settings.h"

#include <iostream>

#include "stores/general_data.h"

namespace ostrelle {
namespace {

const char* engineName(VoiceSettings::Engine engine) {
  return engine == VoiceSettings::Engine::Command ? "command" : "service";
}

}  // namespace

std::optional<std::string> VoiceSettings::problem() const {
  // A blank command matters only while the command engine is chosen; the control-character check
  // below covers all three texts under either engine.
  if (on && engine == Engine::Command && command.find_first_not_of(" \t") == std::string::npos)
    return "声を出すプログラムのコマンドを入力してください。";
  // The cast keeps UTF-8 bytes (0x80 and above) from comparing as negative, and so being refused,
  // where char is signed.
  for (const std::string* text : {&model, &name, &command})
    for (const char c : *text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return "声の設定に改行や制御文字は使えません。";
  return std::nullopt;
}

VoiceSettings VoiceSettings::read(const GeneralData& data) {
  VoiceSettings s;
  if (auto on = data.get(kVoiceEntry)) {
    if (*on == "true" || *on == "yes" || *on == "on")
      s.on = true;
    else if (*on != "false" && *on != "no" && *on != "off")
      std::cerr << "ostrelle: data.yaml: voice: \"" << *on << "\" cannot be used; using false\n";
  }
  if (auto engine = data.get(kVoiceEngineEntry)) {
    if (*engine == "command")
      s.engine = Engine::Command;
    else if (*engine != "service")
      std::cerr << "ostrelle: data.yaml: voice_engine: \"" << *engine
                << "\" cannot be used; using service\n";
  }
  if (auto model = data.get(kVoiceModelEntry); model && !model->empty()) s.model = *model;
  if (auto name = data.get(kVoiceNameEntry); name && !name->empty()) s.name = *name;
  if (auto command = data.get(kVoiceCommandEntry)) s.command = *command;
  return s;
}

void VoiceSettings::write(GeneralData& data) const {
  // Comparing parsed values, not raw text, leaves a stored "yes" alone while `on` is true and adds
  // no entry for an absent default.
  const VoiceSettings now = read(data);
  if (on != now.on) data.set(kVoiceEntry, on ? "true" : "false");
  if (engine != now.engine) data.set(kVoiceEngineEntry, engineName(engine));
  if (model != now.model) data.set(kVoiceModelEntry, model);
  if (name != now.name) data.set(kVoiceNameEntry, name);
  if (command != now.command) data.set(kVoiceCommandEntry, command);
}

}  // namespace ostrelle
