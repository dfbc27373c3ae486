// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>

class QLocalServer;

namespace printagent {

/// One desktop agent per user and settings file. The first process listens on a local socket
/// only its user can reach; a later one connects, hands its request ("settings") to the first
/// and ends. A socket file nobody answers on (left by an agent that crashed) is removed.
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
  /// "print-agent-<uid>-<digest of the file's absolute path>" in $XDG_RUNTIME_DIR, or in the
  /// temporary folder when that is not set.
  static QString socketPathFor(const std::filesystem::path& settingsFile);

  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
  ~SingleInstance() override;

  /// Hands `request` to the running agent, or else becomes the running agent.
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
