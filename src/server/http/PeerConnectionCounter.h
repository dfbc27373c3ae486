// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <asio/ip/address.hpp>
#include <map>
#include <memory>
#include <mutex>

namespace printagent {

/// Counts the open connections of each remote address against a limit, so that one host on
/// the network cannot take every place of the server. Thread-safe.
class PeerConnectionCounter : public std::enable_shared_from_this<PeerConnectionCounter> {
 public:
  /// Use std::make_shared: tokens keep the counter alive.
  explicit PeerConnectionCounter(std::size_t limitPerPeer) : limit_(limitPerPeer) {}

  /// One place for a connection from `peer` (IPv4-mapped IPv6 addresses count as IPv4): a
  /// token that gives it back when dropped; nothing when the peer has all its places.
  std::shared_ptr<void> tryAcquire(const asio::ip::address& peer);

  /// Whether `peer` is this computer (a loopback address, IPv4-mapped ones included): such
  /// connections are not counted per peer.
  static bool isThisComputer(const asio::ip::address& peer);

  /// Connections `peer` holds now.
  std::size_t connectionsOf(const asio::ip::address& peer) const;

 private:
  static asio::ip::address canonical(const asio::ip::address& peer);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::map<asio::ip::address, std::size_t> open_;  // peers with at least one connection
};

}  // namespace printagent
