#pragma once
// How a window tells the user something that needs an answer: a message box in the program
// (QtFrontEnd::showError), a record in the tests.

#include <functional>
#include <string>

namespace ostrelle {

using TellUser = std::function<void(const std::string& message)>;

}  // namespace ostrelle
