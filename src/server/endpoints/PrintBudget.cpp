// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/PrintBudget.h"

#include <utility>
#include <vector>

namespace printagent {

PrintBudget::PrintBudget(std::size_t maxBytes, std::size_t maxJobs)
    : maxBytes_(maxBytes), maxJobs_(maxJobs) {}

bool PrintBudget::fitsLocked(std::size_t bytes) const {
  if (jobs_ == 0) return true;
  return jobs_ < maxJobs_ && bytes <= maxBytes_ && bytes_ <= maxBytes_ - bytes;
}

PrintBudget::Reservation PrintBudget::takeLocked(std::size_t bytes) {
  auto self = shared_from_this();
  PrintBudget* budget = self.get();
  Reservation reservation(budget, [self = std::move(self), bytes](void*) { self->release(bytes); });
  bytes_ += bytes;
  ++jobs_;
  return reservation;
}

PrintBudget::Reservation PrintBudget::reserve(std::size_t bytes, std::weak_ptr<void> waiter,
                                              Resume resume) {
  std::lock_guard lock(mutex_);
  if (Reservation reservation = takeIfFreeLocked(bytes)) return reservation;
  waiters_.push_back(Waiter{bytes, std::move(waiter), std::move(resume)});
  return nullptr;
}

PrintBudget::Reservation PrintBudget::tryReserve(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  return takeIfFreeLocked(bytes);
}

PrintBudget::Reservation PrintBudget::takeIfFreeLocked(std::size_t bytes) {
  std::erase_if(waiters_, [](const Waiter& entry) { return entry.waiter.expired(); });
  return waiters_.empty() && fitsLocked(bytes) ? takeLocked(bytes) : nullptr;
}

PrintBudget::Reservation PrintBudget::force(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  return takeLocked(bytes);
}

PrintBudget::Usage PrintBudget::usage() const {
  std::lock_guard lock(mutex_);
  return Usage{bytes_, jobs_, waiters_.size()};
}

void PrintBudget::release(std::size_t bytes) {
  // Runs in a reservation's deleter: must not throw. Waiters that now fit are resumed after
  // the lock is let go, so a resume that drops its reservation at once comes back here safely.
  std::vector<std::pair<Resume, Reservation>> granted;
  try {
    std::lock_guard lock(mutex_);
    bytes_ -= bytes;
    --jobs_;
    while (!waiters_.empty()) {
      Waiter& front = waiters_.front();
      if (front.waiter.expired()) {
        waiters_.pop_front();
        continue;
      }
      if (!fitsLocked(front.bytes)) break;
      granted.reserve(granted.size() + 1);
      Reservation reservation = takeLocked(front.bytes);
      granted.emplace_back(std::move(front.resume), std::move(reservation));
      waiters_.pop_front();
    }
  } catch (...) {
    // Out of memory while granting: the waiter stays first in line for the next release.
  }
  for (auto& [resume, reservation] : granted) {
    try {
      resume(std::move(reservation));
    } catch (...) {
      // The reservation is dropped: its room goes to the next waiter.
    }
  }
}

}  // namespace printagent
