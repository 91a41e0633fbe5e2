#pragma once
// Shared fixtures of the tokenizer tests: a download cache seeded with the offline rank files,
// the encodings built from it, and a local HTTP file server that counts requests.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "test_support.h"
#include "tokenizer/encoding_constructors.h"
#include "tokenizer/load.h"
#include "tokenizer/tokenizer.h"

namespace ostrelle::test {

// The public address of a rank data path, as the encoding constructors form it.
std::string publicAddress(std::string_view path);

// A temporary download cache holding the five offline rank files under their entry names.
class SeededCache {
 public:
  SeededCache();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The process-wide encoding of that name, built from a seeded cache (never from the network).
const tokenizer::Encoding& seededEncoding(std::string_view name);

// A file server on 127.0.0.1 with a free port. Paths not served answer 404.
class LocalFileServer {
 public:
  enum class Protocol { http, https };
  // With https, the server presents a fresh self-signed certificate for 127.0.0.1, and the
  // tokenizer's downloads trust it (and only it) while the server lives.
  explicit LocalFileServer(Protocol protocol = Protocol::http);
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  void serve(std::string path, std::string body, int status = 200);
  // Answers `path` with a 302 redirect to `location`.
  void redirect(std::string path, std::string location);
  // Every answer waits this long first (to let concurrent clients meet).
  void setDelay(std::chrono::milliseconds delay);
  std::string base() const;  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
  std::string url(std::string_view path) const { return base() + std::string(path); }
  int requests(std::string_view path) const;
  int totalRequests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();

// Points the encoding constructors at another server for the life of the object.
class ScopedBaseUrl {
 public:
  explicit ScopedBaseUrl(std::string base) : previous_(tokenizer::encodings_base_url()) {
    tokenizer::set_encodings_base_url(std::move(base));
  }
  ~ScopedBaseUrl() { tokenizer::set_encodings_base_url(previous_); }

 private:
  std::string previous_;
};

// A registry of its own with the five real encoding constructors (ascending by name).
std::unique_ptr<tokenizer::Registry> freshRegistry();

// Serves the five offline rank files under their paths on the public server.
void serveRankFiles(LocalFileServer& server);

}  // namespace ostrelle::test
