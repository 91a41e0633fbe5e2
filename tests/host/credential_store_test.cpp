// The credential store over the real Secret Service, and without any store to reach.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host_fixture.h"
#include "stores/credential_store.h"

namespace ostrelle {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

#define REQUIRE_SECRET_SERVICE() \
  if (!test::secretServiceReady()) GTEST_SKIP() << "no Secret Service on this session bus"

TEST(KeychainCredentialStore, KeepsAndReplacesTheKey) {
  REQUIRE_SECRET_SERVICE();
  KeychainCredentialStore store(test::testService());
  EXPECT_EQ(store.read(), std::nullopt);
  store.write("sk-first-キー");
  EXPECT_EQ(store.read(), "sk-first-キー");
  store.write("sk-second");
  EXPECT_EQ(KeychainCredentialStore(test::testService()).read(), "sk-second");
  // Another service name is another entry.
  EXPECT_EQ(KeychainCredentialStore(test::testService() + "-other").read(), std::nullopt);
}

// In a child process without a session bus (and no display to start one): reading and
// writing fail with the reason, never with the key; the host then counts "no key" and,
// on writing, keeps a key that only data.yaml holds there.
void runWithoutAnyStore() {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_RUNTIME_DIR");
  auto check = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "check failed: %s\n", what);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  };
  KeychainCredentialStore store("ostrelle-test-unreachable", "API_Key", std::chrono::seconds(20));
  try {
    store.read();
    check(false, "read succeeded");
  } catch (const CredentialStoreError& e) {
    check(std::string(e.what()).size() > 0, "read error has a reason");
  }
  try {
    store.write("sk-secret-value");
    check(false, "write succeeded");
  } catch (const CredentialStoreError& e) {
    check(std::string(e.what()).find("sk-secret-value") == std::string::npos, "key in message");
  }

  {
    TempDir dir;
    test::writeResources(dir.path() / "res");
    writeFile(dir.path() / "save" / "data.yaml", "API_Key: sk-only-in-file\nghost: /gone\n");
    auto recorder = std::make_shared<test::Recorder>();
    BaseWare host(std::make_unique<test::RecordingFrontEnd>(recorder),
                  std::make_unique<KeychainCredentialStore>("ostrelle-test-unreachable"),
                  {dir.path() / "res", dir.path() / "save"});
    host.loadGeneralData();
    check(host.apiKey() == "sk-only-in-file", "file key used");
    host.setGeneralDataEntry("ghost", "/elsewhere");
    host.saveGeneralData();  // the store's refusal was met, and told, at the start
    const std::string written = readFile(dir.path() / "save" / "data.yaml");
    check(written.find("sk-only-in-file") != std::string::npos, "file key kept");
    check(written.find("/elsewhere") != std::string::npos, "other entries written");
  }
  // Like the program, the child ends without running static destructors under a live
  // application object.
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(KeychainCredentialStoreDeathTest, UnreachableStoreFailsClearlyAndLosesNothing) {
  EXPECT_EXIT(runWithoutAnyStore(), ::testing::ExitedWithCode(0),
              "no API key from the credential store");
}

}  // namespace
}  // namespace ostrelle
