// The widget tests need an application object; it is made in the environment's set-up, so
// listing the tests (at discovery, without a display) makes none.

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "frontend/platform.h"

namespace {

class WidgetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "ostrelle_frontend_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    ostrelle::platform::configureApplication();
  }
  // The application object is left to the end of the process: exchange threads that a
  // test started may still post to it.

 private:
  std::unique_ptr<QApplication> app_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);
  return RUN_ALL_TESTS();
}
