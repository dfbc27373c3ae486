// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

namespace printagent {

/// Descriptors kept for everything but the server's connections (files, pipes, the printing
/// worker, D-Bus, listeners).
inline constexpr std::size_t kReservedDescriptors = 128;

/// What to do with the open-file limit (RLIMIT_NOFILE) so that the server's connections fit.
struct OpenFileLimitPlan {
  /// The soft limit to set; the current one when it is high enough.
  std::uint64_t soft = 0;
  /// The connections that fit: the ones wanted, or fewer when the hard limit is too low.
  std::size_t maxConnections = 0;
};

/// The plan for `maxConnections` connections plus `reserved` other descriptors, given the
/// current soft and hard limits (RLIM_INFINITY is the largest value).
OpenFileLimitPlan planOpenFileLimit(std::uint64_t soft, std::uint64_t hard,
                                    std::size_t maxConnections, std::size_t reserved);

/// Raises this process's soft open-file limit as far as `maxConnections` connections plus
/// kReservedDescriptors need and the hard limit allows; returns the connections that fit
/// (maxConnections when the limits cannot be read or set).
std::size_t fitOpenFileLimit(std::size_t maxConnections);

}  // namespace printagent
