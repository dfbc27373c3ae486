// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// One CUPS job as the server reports it.
struct CupsJobState {
  int id = 0;
  int state = 0;  // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 canceled,
                  // 8 aborted, 9 completed; 0 = not found
  std::vector<std::string> reasons;  // job-state-reasons other than "none"
};

/// Jobs already at the CUPS server (CUPS_SERVER, else the local one): each call opens one
/// connection of its own and blocks until the server answers (a few seconds at most). Any
/// thread.
class CupsJobs {
 public:
  /// States of the given job ids, same order; nothing when the server cannot be reached.
  static std::optional<std::vector<CupsJobState>> query(const std::vector<int>& ids);

  /// Cancels the job at CUPS (Cancel-Job, its files kept for the history). True when CUPS
  /// accepted or the job had already ended (or is no longer known).
  static bool cancel(int id);
};

}  // namespace printagent
