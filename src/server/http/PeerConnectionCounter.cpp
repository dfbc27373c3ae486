// SPDX-License-Identifier: Apache-2.0
#include "server/http/PeerConnectionCounter.h"

#include <utility>

namespace printagent {

// Gives one host a single key in open_, whether its address arrives as plain IPv4 or wrapped in
// IPv6.
asio::ip::address PeerConnectionCounter::canonical(const asio::ip::address& peer) {
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
  }
  return peer;
}

bool PeerConnectionCounter::isThisComputer(const asio::ip::address& peer) {
  return canonical(peer).is_loopback();
}

std::shared_ptr<void> PeerConnectionCounter::tryAcquire(const asio::ip::address& peer) {
  if (limit_ == 0) return nullptr;
  const asio::ip::address key = canonical(peer);
  {
    std::lock_guard lock(mutex_);
    // A new peer starts here at 0. As the limit is at least 1 by now, it is counted at once and no
    // zero entry stays behind.
    std::size_t& count = open_[key];
    if (count >= limit_) return nullptr;
    ++count;
  }
  auto self = shared_from_this();
  // Taken before the call below moves self away. The token's pointer only has to be non-null: its
  // deleter frees a place, not the counter.
  PeerConnectionCounter* counter = self.get();
  return std::shared_ptr<void>(counter, [self = std::move(self), key](void*) {
    std::lock_guard lock(self->mutex_);
    const auto found = self->open_.find(key);
    if (found != self->open_.end() && --found->second == 0) self->open_.erase(found);
  });
}

std::size_t PeerConnectionCounter::connectionsOf(const asio::ip::address& peer) const {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(canonical(peer));
  return found == open_.end() ? 0 : found->second;
}

}  // namespace printagent
