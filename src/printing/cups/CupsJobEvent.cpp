// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsJobEvent.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace printagent {
namespace {

// IPP job states.
constexpr int kJobProcessing = 5;
constexpr int kJobStopped = 6;
constexpr int kJobCanceled = 7;
constexpr int kJobAborted = 8;
constexpr int kJobCompleted = 9;
// A printer-state, not a job state: 5 means stopped for a printer but processing for a job.
constexpr int kPrinterStopped = 5;

// A printer-state-reason without its severity suffix.
std::string_view reasonKeyword(std::string_view reason) {
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    // "media-empty-warning" becomes "media-empty"; a reason that is nothing but a suffix stays
    // whole.
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
      return reason.substr(0, reason.size() - suffix.size());
    }
  }
  return reason;
}

// Compares whole keywords, so "media-empty-error" matches "media-empty" but a longer keyword that
// merely contains it does not.
bool hasReason(const std::vector<std::string>& reasons, std::string_view keyword) {
  return std::any_of(reasons.begin(), reasons.end(),
                     [&](const std::string& reason) { return reasonKeyword(reason) == keyword; });
}

JobEvent eventOf(JobEvent::State state, std::string reason = {}, std::string message = {}) {
  JobEvent event;
  event.state = state;
  event.reason = std::move(reason);
  event.message = std::move(message);
  return event;
}

}  // namespace

// The first match wins, from the most specific cause to the least: a stopped printer that reports
// "media-empty" is told as out of paper, as that is what the user can act on. An empty result
// means nothing holds the queue up.
QueueHold holdOf(const QueueStatus::QueueState& queue) {
  if (queue.readiness == QueueStatus::Readiness::notFound) {
    return {"printer-not-found", "The printer's queue no longer exists"};
  }
  if (hasReason(queue.reasons, "offline")) return {"printer-offline", "The printer is offline"};
  if (hasReason(queue.reasons, "media-empty") || hasReason(queue.reasons, "media-needed")) {
    return {"media-empty", "The printer is out of paper"};
  }
  if (hasReason(queue.reasons, "media-jam")) return {"media-jam", "Paper is jammed in the printer"};
  if (queue.printerState == kPrinterStopped || !queue.acceptingJobs ||
      hasReason(queue.reasons, "paused")) {
    return {"printer-stopped", "The printer is stopped"};
  }
  return {};
}

// Gives nothing when the user would learn nothing new. Ended states are not checked against
// `told`, so each call with one yields an event.
std::optional<JobEvent> jobEventFor(const CupsJobState& job,
                                    const std::optional<QueueStatus::QueueState>& queue,
                                    const ToldAtCups& told) {
  // A queue whose state is not known counts as not holding the job.
  QueueHold hold = queue ? holdOf(*queue) : QueueHold{};
  switch (job.state) {
    case kJobCompleted:
      return eventOf(JobEvent::State::completed);
    case kJobCanceled:
      return eventOf(JobEvent::State::canceled);
    case kJobAborted:
      return hold.reason.empty() ? eventOf(JobEvent::State::failed, "aborted",
                                           "The printer or the printing system gave the job up")
                                 : eventOf(JobEvent::State::failed, "aborted", hold.message);
    case 0:
      return eventOf(JobEvent::State::failed, "aborted",
                     "The printing system no longer knows the job");
    case kJobProcessing:
      // The first processing state is told even without a hold; after that only a changed hold is,
      // including one that has gone.
      if (told.printing && hold == told.hold) return std::nullopt;
      return eventOf(JobEvent::State::printing, std::move(hold.reason), std::move(hold.message));
    default:  // pending, held, stopped
      // The job itself is stopped though the queue shows no cause, so a general one is given.
      if (job.state == kJobStopped && hold.reason.empty()) {
        hold = {"printer-stopped", "The printer is stopped"};
      }
      // A waiting job with the same hold as before, or still none, is no news.
      if (hold == told.hold) return std::nullopt;
      JobEvent queued =
          eventOf(JobEvent::State::queued, std::move(hold.reason), std::move(hold.message));
      queued.cupsJobId = job.id;
      return queued;
  }
}

// Feed the result into the next jobEventFor() call, or the same event comes again. `printing` is
// never taken back, and an event that ends the job leaves the hold as it was.
ToldAtCups toldAfter(const ToldAtCups& told, const JobEvent& event) {
  ToldAtCups after = told;
  if (event.state == JobEvent::State::printing) after.printing = true;
  if (event.state == JobEvent::State::printing || event.state == JobEvent::State::queued) {
    after.hold = {event.reason, event.message};
  }
  return after;
}

}  // namespace printagent
