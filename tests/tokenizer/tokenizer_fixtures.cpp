#include "tokenizer_fixtures.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace ostrelle::test {
namespace {

struct RankFile {
  const char* file;
  const char* path;
};

constexpr RankFile kRankFiles[] = {
    {"cl100k_base.tiktoken", "/encodings/cl100k_base.tiktoken"},
    {"r50k_base.tiktoken", "/encodings/r50k_base.tiktoken"},
    {"p50k_base.tiktoken", "/encodings/p50k_base.tiktoken"},
    {"vocab.bpe", "/gpt-2/encodings/main/vocab.bpe"},
    {"encoder.json", "/gpt-2/encodings/main/encoder.json"},
};

}  // namespace

std::string publicAddress(std::string_view path) {
  return "https://openaipublic.blob.core.windows.net" + std::string(path);
}

SeededCache::SeededCache() {
  for (const auto& f : kRankFiles)
    std::filesystem::copy_file(encodingsDir() / f.file,
                               path() / tokenizer::cache_entry_name(publicAddress(f.path)));
}

const tokenizer::Encoding& seededEncoding(std::string_view name) {
  static SeededCache cache;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  ScopedEnv env("TIKTOKEN_CACHE_DIR", cache.path().string());
  tokenizer::set_encodings_base_url("");
  return tokenizer::get_encoding(name);
}

struct LocalFileServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, std::pair<int, std::string>> files;
  std::map<std::string, int> counts;
  std::chrono::milliseconds delay{0};
};

LocalFileServer::LocalFileServer() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::chrono::milliseconds delay;
    std::pair<int, std::string> answer{404, "not found"};
    {
      std::lock_guard lock(impl_->mutex);
      ++impl_->counts[request.path];
      delay = impl_->delay;
      if (auto it = impl_->files.find(request.path); it != impl_->files.end()) answer = it->second;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    response.status = answer.first;
    response.set_content(answer.second, "application/octet-stream");
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("cannot bind a local test server");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalFileServer::~LocalFileServer() {
  impl_->server.stop();
  impl_->thread.join();
}

void LocalFileServer::serve(std::string path, std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[std::move(path)] = {status, std::move(body)};
}

void LocalFileServer::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delay = delay;
}

std::string LocalFileServer::base() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

int LocalFileServer::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->counts.find(std::string(path));
  return it == impl_->counts.end() ? 0 : it->second;
}

int LocalFileServer::totalRequests() const {
  std::lock_guard lock(impl_->mutex);
  int total = 0;
  for (const auto& [path, count] : impl_->counts) total += count;
  return total;
}

int closedPort() {
  // Bound but never listening, then closed: connections to the port are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a closed port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot find a closed port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::unique_ptr<tokenizer::Registry> freshRegistry() {
  return std::make_unique<tokenizer::Registry>([] {
    tokenizer::Registry::ConstructorTable table;
    for (const auto& [name, constructor] : tokenizer::ENCODING_CONSTRUCTORS())
      table.emplace_back(name, constructor);
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return table;
  });
}

void serveRankFiles(LocalFileServer& server) {
  for (const auto& f : kRankFiles) server.serve(f.path, readFile(encodingsDir() / f.file));
}

}  // namespace ostrelle::test
