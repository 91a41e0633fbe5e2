#include "host/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

namespace ostrelle {
namespace {

constexpr const char* kLockName = ".instance.lock";
constexpr const char* kSocketName = ".instance.socket";
constexpr char kShowRequest[] = "show\n";

QString socketPath(const std::filesystem::path& savedir) {
  return QString::fromStdString((savedir / kSocketName).string());
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path savedir) : savedir_(std::move(savedir)) {
  const std::filesystem::path lock = savedir_ / kLockName;
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A read-only data folder (or a full disk) can still hold a lock file of an earlier start.
  if (fd_ < 0) fd_ = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    problem_ = "cannot open " + lock.string() + ": " + std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      claim_ = Claim::HeldByOther;
    } else {
      problem_ = "cannot lock " + lock.string() + ": " + std::strerror(error);
    }
    return;
  }
  claim_ = Claim::Held;
  // A socket file left by a crashed instance is stale: the lock says none runs.
  const QString path = socketPath(savedir_);
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Without the socket (a read-only folder, a path too long) later starts still end at the
  // lock; they only cannot bring the character forward.
  if (!server_->listen(path)) return;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        const QByteArray request = peer->readAll();
        if (request.startsWith("show") && show_) show_();
        peer->write("ok\n");
        peer->flush();
        peer->disconnectFromServer();
      });
    }
  });
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  if (fd_ >= 0) ::close(fd_);  // lets the lock go
}

void SingleInstance::onShowRequest(std::function<void()> show) {
  show_ = std::move(show);
}

bool SingleInstance::askRunningToShow(int wait_ms) const {
  QLocalSocket socket;
  socket.connectToServer(socketPath(savedir_));
  if (!socket.waitForConnected(wait_ms)) return false;
  socket.write(kShowRequest, sizeof kShowRequest - 1);
  if (!socket.waitForBytesWritten(wait_ms)) return false;
  return socket.waitForReadyRead(wait_ms) && socket.readAll().startsWith("ok");
}

}  // namespace ostrelle
