// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>

namespace printagent {

/// What one print worker may use. The defaults let a legitimate 100 MiB document print
/// (opened, laid out and sent to CUPS) with room to spare; a document that needs more fails
/// its own job only.
struct PrintWorkerLimits {
  /// The worker's address space (RLIMIT_AS). Not applied in sanitizer builds, whose shadow
  /// memory reserves far more address space than this.
  std::uint64_t addressSpaceBytes = std::uint64_t{4} << 30;
  /// Processor time (RLIMIT_CPU); the kernel kills the worker beyond it.
  std::uint32_t cpuSeconds = 120;
  /// Time from the start of the worker to its end; the agent kills it beyond it (a worker
  /// waiting on a stalled CUPS server uses no processor time).
  std::chrono::milliseconds wallClock = std::chrono::seconds(300);
};

}  // namespace printagent
