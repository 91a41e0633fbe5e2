#pragma once
// A chat completions service stand-in on 127.0.0.1 for the tests, run by cpp-httplib in the
// test process. Handlers that stream events can hold back at a Gate until the test opens it.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.h"

namespace ostrelle::test {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the gate is open; gives up after a long while so a failed test can't hang.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// What the service saw of the last request.
struct SeenRequest {
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string body;
};

class LocalChatServer {
 public:
  LocalChatServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() does nothing to a server that has not begun to listen.
    if (!eventually([&] { return server.is_running(); }))
      throw std::runtime_error("the local chat server did not start");
  }
  ~LocalChatServer() {
    release.open();
    server.stop();
    thread_.join();
  }
  LocalChatServer(const LocalChatServer&) = delete;
  LocalChatServer& operator=(const LocalChatServer&) = delete;

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  int port() const { return port_; }

  void remember(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_ = {request.path, request.get_header_value("Authorization"),
             request.get_header_value("Content-Type"), request.body};
  }
  SeenRequest seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Opened when the server stops, so that no handler keeps it waiting.
  Gate release;
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  SeenRequest seen_;
};

// One server-sent event carrying `data`.
inline std::string sseEvent(const std::string& data) {
  return "data: " + data + "\n\n";
}

}  // namespace ostrelle::test
