// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <chrono>

namespace printagent {

/// The monotonic clock read at the kernel's tick (a few milliseconds behind it at most), for
/// time stamps taken on every message: it costs a memory read where the precise clock reads
/// and scales the hardware counter. Its time points are steady_clock's (the same clock on
/// Linux), so they compare and combine with timers' deadlines.
struct CoarseClock {
  static std::chrono::steady_clock::time_point now() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE)
    timespec stamp{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &stamp) == 0) {
      return std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
#endif
    return std::chrono::steady_clock::now();
  }
};

}  // namespace printagent
