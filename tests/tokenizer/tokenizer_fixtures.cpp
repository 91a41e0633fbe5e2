/*
 * Gives the tokenizer tests their rank files without the public network, either from a cache
 * directory filled in advance or from a web server on the loopback address. One table of file
 * names and URL paths drives both routes. The server answers on its own thread from maps that
 * tests may change while it runs, and it counts requests so that tests can check how often
 * something was fetched. For https it makes a short-lived certificate and has the download code
 * trust it until the server is destroyed. Cache directory, base address and trusted certificate
 * are settings outside these objects, so helpers that change them must do so before the lookup or
 * download that depends on them.
 */
#include "tokenizer_fixtures.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrelle::test {
namespace {

struct RankFile {
  const char* file;
  const char* path;
};

// Pairs the name on disk with the path in the URL. A file added here is both seeded into the cache
// and served locally.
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
  // Each copy is stored under the cache name derived from its public address, not under its own
  // file name, so that a lookup takes it for an earlier download. copy_file throws if the source
  // is missing, which stops the test at setup.
  for (const auto& f : kRankFiles)
    std::filesystem::copy_file(encodingsDir() / f.file,
                               path() / tokenizer::cache_entry_name(publicAddress(f.path)));
}

// The static cache directory lasts until the program exits and serves all calls. The environment
// variable and base address are shared by the whole process, so the lock keeps concurrent calls
// from changing them under each other. The environment guard is declared after the lock and is
// therefore undone while the lock is still held.
const tokenizer::Encoding& seededEncoding(std::string_view name) {
  static SeededCache cache;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  ScopedEnv env("TIKTOKEN_CACHE_DIR", cache.path().string());
  tokenizer::set_encodings_base_url("");
  return tokenizer::get_encoding(name);
}

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

void addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1)
    throw std::runtime_error("cannot add a certificate extension");
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1, valid for an hour either side of now.
struct TestCertificate {
  std::unique_ptr<EVP_PKEY, KeyFree> key{EVP_EC_gen("P-256")};
  std::unique_ptr<X509, CertFree> cert{X509_new()};

  TestCertificate() {
    if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
    X509* c = cert.get();
    // Version numbers start at zero, so 2 means X.509 version 3, the version that allows
    // extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key.get());
    // This pointer belongs to the certificate, so adding an entry edits the subject in place. The
    // issuer is copied from it afterwards and must come after the entry is added.
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    // Clients that connect by IP address match it against this extension.
    addExtension(c, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(c, NID_basic_constraints, "critical,CA:TRUE");
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature size, or zero on failure.
    if (X509_sign(c, key.get(), EVP_sha256()) == 0)
      throw std::runtime_error("cannot sign a test certificate");
  }

  void writePem(const std::filesystem::path& file) const {
    BIO* bio = BIO_new_file(file.c_str(), "w");
    const bool ok = bio != nullptr && PEM_write_bio_X509(bio, cert.get()) == 1;
    // Freed before the check so that the file is closed on both outcomes; BIO_free accepts null.
    BIO_free(bio);
    if (!ok) throw std::runtime_error("cannot write a test certificate");
  }
};

}  // namespace

struct LocalFileServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string scheme = "http";
  std::optional<TempDir> caDir;  // the certificate the downloads trust, for https
  int port = 0;
  // Guards the maps and the delay below, which the request handler and the test thread both use.
  mutable std::mutex mutex;
  std::map<std::string, std::pair<int, std::string>> files;
  std::map<std::string, std::string> redirects;
  std::map<std::string, int> counts;
  std::chrono::milliseconds delay{0};
};

LocalFileServer::LocalFileServer(Protocol protocol) : impl_(std::make_unique<Impl>()) {
  if (protocol == Protocol::https) {
    const TestCertificate certificate;
    // The TLS context takes its own references to the certificate and key, so the local object may
    // go out of scope.
    impl_->server =
        std::make_unique<httplib::SSLServer>(certificate.cert.get(), certificate.key.get());
    impl_->scheme = "https";
    impl_->caDir.emplace();
    certificate.writePem(impl_->caDir->path() / "ca.pem");
    tokenizer::set_http_ca_file((impl_->caDir->path() / "ca.pem").string());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  impl_->server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::chrono::milliseconds delay;
    std::pair<int, std::string> answer{404, "not found"};
    std::string location;
    {
      std::lock_guard lock(impl_->mutex);
      // Counted before the answer is chosen, so redirects and 404 replies count too.
      ++impl_->counts[request.path];
      delay = impl_->delay;
      if (auto it = impl_->files.find(request.path); it != impl_->files.end()) answer = it->second;
      // A redirect wins over a file registered for the same path.
      if (auto it = impl_->redirects.find(request.path); it != impl_->redirects.end())
        location = it->second;
    }
    // Sleeps on a copy of the delay with the lock released, so other requests and the counters are
    // not held up.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    if (!location.empty()) {
      response.set_redirect(location, 302);
      return;
    }
    response.status = answer.first;
    response.set_content(answer.second, "application/octet-stream");
  });
  // Binding before the thread starts makes the port known by the time base() can be called.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("cannot bind a local test server");
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  if (!eventually([&] { return impl_->server->is_running(); }))
    throw std::runtime_error("the local test server did not start");
}

LocalFileServer::~LocalFileServer() {
  // The thread sits in listen_after_bind until the server stops, so joining first would wait
  // forever.
  impl_->server->stop();
  impl_->thread.join();
  if (impl_->caDir) tokenizer::set_http_ca_file("");
}

void LocalFileServer::redirect(std::string path, std::string location) {
  std::lock_guard lock(impl_->mutex);
  impl_->redirects[std::move(path)] = std::move(location);
}

void LocalFileServer::serve(std::string path, std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier answer for the path, which lets a test serve a damaged file and then a
  // good one.
  impl_->files[std::move(path)] = {status, std::move(body)};
}

void LocalFileServer::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delay = delay;
}

std::string LocalFileServer::base() const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port);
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
  // The port stays zero, which asks the system to pick a free one; getsockname then reads back its
  // choice.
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
    // The registry lists names in table order, so sorting here gives the alphabetical listing
    // whatever order the constructors come in.
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return table;
  });
}

void serveRankFiles(LocalFileServer& server) {
  for (const auto& f : kRankFiles) server.serve(f.path, readFile(encodingsDir() / f.file));
}

}  // namespace ostrelle::test
