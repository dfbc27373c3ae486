// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace printagent {

/// The default number of server threads: half the processor cores, from 1 to 4, leaving the
/// other cores to the browser and the print worker. One thread with all the connections rarely
/// sleeps under load; two on two cores wake each other's epoll for nearly every job and spend
/// about 40 % more processor time per small job (bench/ws_load).
inline unsigned defaultWorkerThreads() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

/// Tunables of one server run.
struct ServerOptions {
  /// Largest assembled WebSocket message, in bytes; a frame that would exceed it ends the
  /// connection with close status 1009.
  std::size_t maxMessageSize = 100 * 1024 * 1024;
  /// Threads that run the HTTP and WebSocket sessions.
  unsigned workerThreads = defaultWorkerThreads();
  /// Most connections open at once (HTTP and WebSocket); one accepted past it is closed at once.
  std::size_t maxConnections = 1024;
  /// Largest request line and header fields of one request, in bytes; past it the answer is
  /// 431 and the connection closes.
  std::size_t maxHeaderSize = 64 * 1024;
  /// Print jobs handed over and not finished yet, of all sessions together: their text (url
  /// and document) and their number. A session whose job does not fit waits, reading nothing
  /// more, until earlier jobs finish. Used when the hand-off brings no budget of its own.
  std::size_t maxQueuedJobBytes = std::size_t{512} * 1024 * 1024;
  std::size_t maxQueuedJobs = 64;
  /// Large WebSocket messages (1 MiB and more) still arriving, of all connections together,
  /// in bytes; a connection whose message does not fit reads nothing more until there is room.
  /// At least maxMessageSize, so that one message of the largest size always gets through.
  std::size_t maxArrivingBytes = std::size_t{256} * 1024 * 1024;
  /// Most connections open at once from one address other than this computer's own (with
  /// loopbackOnly false); one accepted past it is closed at once.
  std::size_t maxConnectionsPerPeer = 64;
  /// A request's line and headers must be complete this long after the connection (or after
  /// the previous answer on it); past it the answer is 408 and the connection closes.
  std::chrono::milliseconds requestTimeout{10'000};
  /// Inside an unfinished WebSocket message, the longest wait for its next byte; past it the
  /// connection closes with status 1008.
  std::chrono::milliseconds messageStallTimeout{60'000};
  /// A WebSocket connection on which nothing arrived for this long is pinged; one that sends
  /// nothing within pingTimeout of the ping is closed (status 1001).
  std::chrono::milliseconds pingInterval{30'000};
  std::chrono::milliseconds pingTimeout{30'000};
  /// A write to a client that has not finished this long after it started (the client does
  /// not read) ends the connection.
  std::chrono::milliseconds sendTimeout{60'000};
  /// After a refusal or a close frame sent by the server, input is read away for at most this
  /// long before the socket closes, so the client reads the answer instead of a reset.
  std::chrono::milliseconds lingerTimeout{2'000};
  /// A stop lets sessions answer the messages they have and close for at most this long, then
  /// ends what is left.
  std::chrono::milliseconds stopTimeout{5'000};
  /// Listen on 127.0.0.1 and ::1 only; false: every address ("::", dual-stack).
  bool loopbackOnly = true;
  /// Named by GET /status.
  std::string productName = "Print Agent";
  std::string productVersion;
  /// Origins (lower case, "scheme://host[:port]") whose pages may open a print session;
  /// empty: any page may, with or without an Origin header (unless accessProblems says
  /// otherwise).
  std::vector<std::string> allowedOrigins;
  /// Why the settings of who may print are unusable, one sentence each; when not empty every
  /// session is refused (with or without an Origin header) and no page may read /status: trust
  /// fails closed, whatever allowedOrigins holds.
  std::vector<std::string> accessProblems;
};

}  // namespace printagent
