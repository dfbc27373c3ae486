// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "printing/jobs/JobOptions.h"

namespace printagent {

/// The job options a CUPS queue supports.
struct QueueCapabilities {
  int maxCopies = 1;               // upper bound of copies-supported (1 when absent)
  std::vector<std::string> sides;  // sides-supported (["one-sided"] when absent)
  bool pageRanges = false;         // page-ranges-supported

  /// Asks the CUPS server (CUPS_SERVER, else the local one) about the queue or class `queue`;
  /// nothing when it cannot be reached or lists no such queue. Blocks a few seconds at most.
  static std::optional<QueueCapabilities> query(const std::string& queue);
};

/// Empty when `options` fit `capabilities`; else a message for the page naming what the queue
/// supports, such as "Two-sided printing is not supported by this printer (it supports:
/// one-sided)" or "At most 1 copies are supported by this printer". A raw printer takes no
/// page ranges ("Page ranges are not supported for raw printers").
std::string checkJobOptions(const JobOptions& options, const QueueCapabilities& capabilities,
                            bool raw);

}  // namespace printagent
