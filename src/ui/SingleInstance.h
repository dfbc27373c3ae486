// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>

class QLocalServer;

namespace printagent {

/// One desktop agent per user and settings file. The first process listens on a local socket
/// in a folder only its user can enter; a later one connects, hands its request ("settings")
/// to the first and ends. Both ends check the other's user id (SO_PEERCRED): a connection
/// from another user is dropped, and a socket served by another user gets no request. A
/// socket file nobody answers on (left by an agent that crashed) is removed.
/// Main thread, with a QCoreApplication running.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Outcome {
    /// This process is the running agent now and receives the requests of later ones.
    primary,
    /// Another agent runs; it has been sent the request.
    handedOver,
    /// Neither: the socket could not be reached or made. The agent may run alone.
    failed,
  };

  /// The socket of the agent that keeps its settings in `settingsFile`:
  /// "print-agent-<uid>-<digest of the file's absolute path>" in $XDG_RUNTIME_DIR when that is
  /// a folder of this user with mode 0700, else in the folder "print-agent-<uid>" of the
  /// temporary folder ($TMPDIR, else /tmp), which start() makes.
  static QString socketPathFor(const std::filesystem::path& settingsFile);

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  /// Hands `request` to the running agent, or else becomes the running agent. The socket's
  /// folder is made (mode 0700) when missing; unless it is then a real folder of this user with
  /// mode 0700, nothing is tried and the outcome is `failed`.
  Outcome start(const QByteArray& request);

  /// The reason of the last failure, for a message.
  QString errorString() const { return error_; }

 signals:
  /// A later process sent this request (one line without its end of line).
  void requestReceived(const QString& request);

 private:
  enum class Connect { handedOver, nobody, stale, error };
  Connect handOver(const QByteArray& request);
  void acceptConnections();

  QString socketPath_;
  QString error_;
  QLocalServer* server_ = nullptr;
};

}  // namespace printagent
