// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace printagent {

/// Bounds the print jobs that have been handed over and have not finished: their text in
/// bytes and their number, across every session and every server run of the agent. A job
/// takes a reservation before it is handed over; the reservation travels with the job's work
/// and gives its share back when the last copy of it is dropped. Thread-safe.
class PrintBudget : public std::enable_shared_from_this<PrintBudget> {
 public:
  /// A job's share of the budget, given back when the last copy is dropped. Keeps the budget
  /// alive.
  using Reservation = std::shared_ptr<void>;
  /// Receives a reservation that was waited for. Called on the thread that freed the room
  /// (whichever drops a reservation), without the budget's lock; it should only hand the
  /// reservation on to the waiter's own thread.
  using Resume = std::function<void(Reservation)>;

  struct Usage {
    std::size_t bytes = 0;
    std::size_t jobs = 0;
    std::size_t waiting = 0;
  };

  /// Use std::make_shared: reservations keep the budget alive.
  PrintBudget(std::size_t maxBytes, std::size_t maxJobs);
  PrintBudget(const PrintBudget&) = delete;
  PrintBudget& operator=(const PrintBudget&) = delete;

  /// A reservation for a job of `bytes` when it fits now and nobody waits before it;
  /// otherwise nothing, and `resume` gets the reservation later, waiters served in the order
  /// they came. `waiter` stands for the waiting job: once it has expired, the wait is dropped.
  /// A job larger than the whole budget fits when nothing else is held.
  Reservation reserve(std::size_t bytes, std::weak_ptr<void> waiter, Resume resume);

  /// A reservation for a job of `bytes` when it fits now and nobody waits; otherwise nothing,
  /// and nothing is queued. The common case of reserve(), without setting up a wait.
  Reservation tryReserve(std::size_t bytes);

  /// A reservation taken whatever the limits, for a job that cannot wait (its server stops).
  Reservation force(std::size_t bytes);

  Usage usage() const;

 private:
  struct Waiter {
    std::size_t bytes;
    std::weak_ptr<void> waiter;
    Resume resume;
  };

  // What is held, jobs and bytes in one word, so a reservation takes both at once without the
  // lock: the job count in the low bits, the bytes above them.
  static constexpr unsigned kJobBits = 24;
  static constexpr std::uint64_t kOneJob = 1;
  static std::uint64_t heldOf(std::size_t bytes) {
    return (static_cast<std::uint64_t>(bytes) << kJobBits) + kOneJob;
  }

  bool fits(std::uint64_t held, std::size_t bytes) const;
  // Takes the place when it fits now (racing other takers, not waiters).
  Reservation take(std::size_t bytes);
  Reservation reservationFor(std::size_t bytes);
  // A reservation when nobody (still alive) waits and the job fits.
  Reservation takeIfFreeLocked(std::size_t bytes);
  void release(std::size_t bytes);

  const std::size_t maxBytes_;
  const std::size_t maxJobs_;
  std::atomic<std::uint64_t> held_{0};
  // Waiters queued, or about to be: while it is 0, a job that fits takes its place without the
  // lock, and a release grants nothing. A waiter counts itself here before it looks whether it
  // fits, and a release gives back before it looks here, so one of them sees the other.
  std::atomic<std::size_t> waiting_{0};
  mutable std::mutex mutex_;  // guards the field below
  std::deque<Waiter> waiters_;
};

}  // namespace printagent
