// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// Whether CUPS queues can print now.
class QueueStatus {
 public:
  enum class Readiness {
    ready,     // idle or printing, accepting jobs
    offline,   // the printer reports itself offline
    paused,    // the queue is stopped or refuses jobs
    notFound,  // the server lists no such queue
  };

  /// What CUPS says of one queue: its readiness and the attributes it comes from.
  struct QueueState {
    Readiness readiness = Readiness::notFound;
    int printerState = 0;              // IPP printer-state: 3 idle, 4 processing, 5 stopped
    std::vector<std::string> reasons;  // printer-state-reasons other than "none"
    bool acceptingJobs = false;
  };

  /// The state of each queue, in the order given, asked of the CUPS server (CUPS_SERVER, else
  /// the local one) over one connection; a queue the server does not list is notFound with
  /// the other members at their defaults. Nothing when the server cannot be reached. Blocks
  /// until it answers (a few seconds at most).
  static std::optional<std::vector<QueueState>> queryStates(const std::vector<std::string>& names);

  /// The readiness of each queue, in the order given, asked of the CUPS server (CUPS_SERVER,
  /// else the local one) over one connection. Nothing when the server cannot be reached. Blocks
  /// until it answers (a few seconds at most).
  static std::optional<std::vector<Readiness>> query(const std::vector<std::string>& names);

  /// The readiness a queue's IPP attributes describe: "printer-state" (3 idle, 4 processing,
  /// 5 stopped), "printer-state-reasons" and "printer-is-accepting-jobs". A printer that
  /// reports itself offline is offline even while its queue is stopped.
  static Readiness fromAttributes(int printerState, const std::vector<std::string>& reasons,
                                  bool acceptingJobs);
};

}  // namespace printagent
