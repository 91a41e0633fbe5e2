// The widget tests need an application object; it is made in the environment's set-up, so
// listing the tests (at discovery, without a display) makes none.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "frontend/platform.h"

namespace {

class WidgetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "ostrelle_frontend_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the process ends
    ostrelle::platform::configureApplication();
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);
  const int result = RUN_ALL_TESTS();
  // As the program does, end without destructors: the application object and the chat
  // service stay for exchange threads that may still be winding down.
  std::fflush(nullptr);
  std::_Exit(result);
}
