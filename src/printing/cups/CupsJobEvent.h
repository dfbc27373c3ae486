// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "printing/cups/CupsJobs.h"
#include "printing/cups/QueueStatus.h"
#include "printing/jobs/JobTracker.h"

namespace printagent {

/// What keeps a queue from printing ("printer-stopped", "media-empty", ...) and its text for a
/// person; both empty when nothing does.
struct QueueHold {
  std::string reason;
  std::string message;
  friend bool operator==(const QueueHold&, const QueueHold&) = default;
};

/// The hold a queue's state describes: not found, offline, out of paper, jammed or stopped,
/// in that order of precedence.
QueueHold holdOf(const QueueStatus::QueueState& queue);

/// What a page has been told of its job since CUPS took it.
struct ToldAtCups {
  bool printing = false;  // "printing" was told
  QueueHold hold;         // the reason the last "queued" or "printing" carried
  friend bool operator==(const ToldAtCups&, const ToldAtCups&) = default;
};

/// The event a page is owed for its job at CUPS: `job` as CUPS reports it (state 0: CUPS no
/// longer knows it), `queue` the state of the job's queue (nothing: not known), `told` what the
/// page has had. Nothing when there is nothing new to tell. A completed, canceled or failed
/// event ends the job; "queued" and "printing" carry the queue's hold, if any.
std::optional<JobEvent> jobEventFor(const CupsJobState& job,
                                    const std::optional<QueueStatus::QueueState>& queue,
                                    const ToldAtCups& told);

/// What the page has been told once `event` (from jobEventFor) is told.
ToldAtCups toldAfter(const ToldAtCups& told, const JobEvent& event);

}  // namespace printagent
