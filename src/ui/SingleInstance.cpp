// SPDX-License-Identifier: Apache-2.0
#include "ui/SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <system_error>

namespace printagent {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 1000;
/// Longest request line; a connection that sends more is dropped.
constexpr qint64 kMaxRequestBytes = 256;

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
      !runtimeDir.isEmpty() && QFileInfo(runtimeDir).isDir() ? runtimeDir : QDir::tempPath();
  return QDir(folder).filePath(name);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();  // removes the socket file
}

SingleInstance::Outcome SingleInstance::start(const QByteArray& request) {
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
