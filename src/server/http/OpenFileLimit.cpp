// SPDX-License-Identifier: Apache-2.0
#include "server/http/OpenFileLimit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace printagent {

namespace {

std::uint64_t limitValue(rlim_t limit) {
  return limit == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max() : limit;
}

}  // namespace

OpenFileLimitPlan planOpenFileLimit(std::uint64_t soft, std::uint64_t hard,
                                    std::size_t maxConnections, std::size_t reserved) {
  const std::uint64_t needed = std::uint64_t{maxConnections} + reserved;
  if (soft >= needed) return {soft, maxConnections};
  if (hard >= needed) return {needed, maxConnections};
  // All the hard limit allows: the connections get what the reserve leaves, or half of it
  // when the limit is not even above the reserve.
  const std::uint64_t left = hard > reserved ? hard - reserved : hard / 2;
  return {hard, static_cast<std::size_t>(std::min<std::uint64_t>(left, maxConnections))};
}

std::size_t fitOpenFileLimit(std::size_t maxConnections) {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return maxConnections;
  const std::uint64_t soft = limitValue(limits.rlim_cur);
  const OpenFileLimitPlan plan =
      planOpenFileLimit(soft, limitValue(limits.rlim_max), maxConnections, kReservedDescriptors);
  if (plan.soft == soft) return plan.maxConnections;
  limits.rlim_cur = plan.soft == std::numeric_limits<std::uint64_t>::max()
                        ? RLIM_INFINITY
                        : static_cast<rlim_t>(plan.soft);
  if (::setrlimit(RLIMIT_NOFILE, &limits) == 0) return plan.maxConnections;
  // The soft limit stays as it was: fit the connections under it.
  return planOpenFileLimit(soft, soft, maxConnections, kReservedDescriptors).maxConnections;
}

}  // namespace printagent
