// SPDX-License-Identifier: Apache-2.0
#include "server/SessionRegistry.h"

#include <utility>

namespace printagent {

std::shared_ptr<void> SessionRegistry::add(Stop stop) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    stop();
    return nullptr;
  }
  const std::uint64_t id = nextId_++;
  sessions_.emplace(id, std::move(stop));
  auto self = shared_from_this();
  SessionRegistry* registry = self.get();
  return std::shared_ptr<void>(registry, [self = std::move(self), id](void*) { self->remove(id); });
}

void SessionRegistry::remove(std::uint64_t id) {
  Stop removed;
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  removed = std::move(found->second);
  sessions_.erase(found);
  // `removed` is destroyed after the lock is let go (declared first).
}

void SessionRegistry::stopAll() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  for (auto& [id, stop] : sessions_) {
    try {
      stop();
    } catch (...) {
      // Out of memory posting it: that session ends with the run's deadline instead.
    }
  }
}

std::shared_ptr<Mailbox> SessionRegistry::openMailbox(EventLoop& loop) {
  auto mailbox = std::make_shared<Mailbox>(loop);
  std::lock_guard lock(mutex_);
  if (mailboxesClosed_) {
    mailbox->detach();
    return mailbox;
  }
  // Mailboxes let go of by their sessions are forgotten as new ones come.
  std::erase_if(mailboxes_, [](const std::weak_ptr<Mailbox>& weak) { return weak.expired(); });
  mailboxes_.push_back(mailbox);
  return mailbox;
}

void SessionRegistry::closeMailboxes() {
  std::vector<std::weak_ptr<Mailbox>> mailboxes;
  {
    std::lock_guard lock(mutex_);
    mailboxesClosed_ = true;
    mailboxes.swap(mailboxes_);
  }
  for (const std::weak_ptr<Mailbox>& weak : mailboxes) {
    if (const std::shared_ptr<Mailbox> mailbox = weak.lock()) mailbox->detach();
  }
}

}  // namespace printagent
