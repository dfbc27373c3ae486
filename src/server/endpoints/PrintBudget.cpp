// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/PrintBudget.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace printagent {

namespace {

// Bytes that fit beside the job count in the held word (256 GiB): larger limits are cut to it.
constexpr std::size_t kMaxCountedBytes = std::size_t{1} << 38;

}  // namespace

PrintBudget::PrintBudget(std::size_t maxBytes, std::size_t maxJobs)
    : maxBytes_(std::min(maxBytes, kMaxCountedBytes)),
      maxJobs_(std::min<std::size_t>(maxJobs, (std::size_t{1} << (kJobBits - 1)))) {}

bool PrintBudget::fits(std::uint64_t held, std::size_t bytes) const {
  const std::size_t jobs = held & ((kOneJob << kJobBits) - 1);
  const std::size_t heldBytes = held >> kJobBits;
  if (jobs == 0) return true;
  return jobs < maxJobs_ && bytes <= maxBytes_ && heldBytes <= maxBytes_ - bytes;
}

PrintBudget::Reservation PrintBudget::take(std::size_t bytes) {
  std::uint64_t held = held_.load();
  while (fits(held, bytes)) {
    if (held_.compare_exchange_weak(held, held + heldOf(bytes))) return reservationFor(bytes);
  }
  return nullptr;
}

PrintBudget::Reservation PrintBudget::reservationFor(std::size_t bytes) {
  // The place is already counted: if the reservation cannot be made, it is given back (the
  // next release grants any waiter it could serve).
  try {
    auto self = shared_from_this();
    PrintBudget* budget = self.get();
    return Reservation(budget, [self = std::move(self), bytes](void*) { self->release(bytes); });
  } catch (...) {
    held_ -= heldOf(bytes);
    throw;
  }
}

PrintBudget::Reservation PrintBudget::reserve(std::size_t bytes, std::weak_ptr<void> waiter,
                                              Resume resume) {
  std::lock_guard lock(mutex_);
  if (Reservation reservation = takeIfFreeLocked(bytes)) return reservation;
  // Counted in waiting_ by takeIfFreeLocked already.
  try {
    waiters_.push_back(Waiter{bytes, std::move(waiter), std::move(resume)});
  } catch (...) {
    waiting_ = waiters_.size();
    throw;
  }
  return nullptr;
}

PrintBudget::Reservation PrintBudget::tryReserve(std::size_t bytes) {
  if (waiting_.load() == 0) return take(bytes);
  std::lock_guard lock(mutex_);
  Reservation reservation = takeIfFreeLocked(bytes);
  waiting_ = waiters_.size();
  return reservation;
}

PrintBudget::Reservation PrintBudget::takeIfFreeLocked(std::size_t bytes) {
  std::erase_if(waiters_, [](const Waiter& entry) { return entry.waiter.expired(); });
  // Counts the caller as a waiter before looking: a release that gives back meanwhile either
  // is seen below or sees the count and grants under the lock, after the caller has queued.
  waiting_ = waiters_.size() + 1;
  if (!waiters_.empty()) return nullptr;
  Reservation reservation = take(bytes);
  if (reservation) waiting_ = waiters_.size();
  return reservation;
}

PrintBudget::Reservation PrintBudget::force(std::size_t bytes) {
  held_ += heldOf(bytes);
  return reservationFor(bytes);
}

PrintBudget::Usage PrintBudget::usage() const {
  const std::uint64_t held = held_.load();
  std::lock_guard lock(mutex_);
  return Usage{static_cast<std::size_t>(held >> kJobBits),
               static_cast<std::size_t>(held & ((kOneJob << kJobBits) - 1)), waiters_.size()};
}

void PrintBudget::release(std::size_t bytes) {
  // Runs in a reservation's deleter: must not throw. Waiters that now fit are resumed after
  // the lock is let go, so a resume that drops its reservation at once comes back here safely.
  held_ -= heldOf(bytes);
  if (waiting_.load() == 0) return;
  std::vector<std::pair<Resume, Reservation>> granted;
  try {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      Waiter& front = waiters_.front();
      if (front.waiter.expired()) {
        waiters_.pop_front();
        continue;
      }
      granted.reserve(granted.size() + 1);
      Reservation reservation = take(front.bytes);
      if (!reservation) break;
      granted.emplace_back(std::move(front.resume), std::move(reservation));
      waiters_.pop_front();
    }
    waiting_ = waiters_.size();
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
