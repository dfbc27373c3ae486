// SPDX-License-Identifier: Apache-2.0
#include "ui/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace printagent {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 1000;
/// Longest request line; a connection that sends more is dropped.
constexpr qint64 kMaxRequestBytes = 256;

// A real folder (not a link to one) of this user that nobody else may enter.
bool isPrivateFolder(const QByteArray& folder) {
  struct stat info {};
  return ::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUid(qintptr descriptor) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED,
                                     &credentials, &length) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace

QString SingleInstance::socketPathFor(const std::filesystem::path& settingsFile) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::weakly_canonical(settingsFile, error);
  if (error) absolute = std::filesystem::absolute(settingsFile, error).lexically_normal();
  const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(absolute.string()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
  const QString name =
      QStringLiteral("print-agent-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
  const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString folder =
      !runtimeDir.isEmpty() && isPrivateFolder(QFile::encodeName(runtimeDir))
          ? runtimeDir
          : QDir(QDir::tempPath()).filePath(QStringLiteral("print-agent-%1").arg(::getuid()));
  return QDir(folder).filePath(name);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();  // removes the socket file
}

SingleInstance::Outcome SingleInstance::start(const QByteArray& request) {
  // Made when missing; either way only a folder no other user can enter will do, so that
  // nobody else can put a socket where the agent looks for one or reach the agent's.
  const QByteArray folder = QFile::encodeName(QFileInfo(socketPath_).path());
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    error_ = QStringLiteral("cannot make the folder %1: %2")
                 .arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
    return Outcome::failed;
  }
  if (!isPrivateFolder(folder)) {
    error_ = QStringLiteral("%1 is not a folder that only this user can enter")
                 .arg(QFile::decodeName(folder));
    return Outcome::failed;
  }
  const Connect first = handOver(request);
  if (first == Connect::handedOver) return Outcome::handedOver;
  if (first == Connect::error) return Outcome::failed;
  if (first == Connect::stale) QLocalServer::removeServer(socketPath_);

  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (server_->listen(socketPath_)) {
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Outcome::primary;
  }
  error_ = server_->errorString();
  const bool inUse = server_->serverError() == QAbstractSocket::AddressInUseError;
  delete server_;
  server_ = nullptr;
  // Another agent started at the same moment and listens now.
  if (inUse && handOver(request) == Connect::handedOver) return Outcome::handedOver;
  return Outcome::failed;
}

SingleInstance::Connect SingleInstance::handOver(const QByteArray& request) {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) {
    switch (socket.error()) {
      case QLocalSocket::ServerNotFoundError:
        return Connect::nobody;
      case QLocalSocket::ConnectionRefusedError:
        return Connect::stale;
      default:
        error_ = socket.errorString();
        return Connect::error;
    }
  }
  // The request goes only to an agent of this user.
  if (peerUid(socket.socketDescriptor()) != ::getuid()) {
    error_ = QStringLiteral("%1 is served by another user").arg(socketPath_);
    socket.abort();
    return Connect::error;
  }
  socket.write(request + '\n');
  if (!socket.waitForBytesWritten(kWriteTimeoutMs)) {
    error_ = socket.errorString();
    return Connect::error;
  }
  socket.disconnectFromServer();
  return Connect::handedOver;
}

void SingleInstance::acceptConnections() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Requests come only from processes of this user.
    if (peerUid(socket->socketDescriptor()) != ::getuid()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxRequestBytes).trimmed();
        emit requestReceived(QString::fromUtf8(line));
      }
      if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
    });
  }
}

}  // namespace printagent
