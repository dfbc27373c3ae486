// SPDX-License-Identifier: Apache-2.0
#pragma once

// A standard header before any Asio header: Asio picks its allocator from the library's
// configuration macros, and every translation unit must pick the same one.
#include <cstddef>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "printing/jobs/JobTracker.h"
#include "server/ServerEnvironment.h"
#include "server/endpoints/JobsMessages.h"
#include "server/endpoints/WebSocketSession.h"
#include "server/websocket/WebSocketConnection.h"

namespace printagent {

/// The job session of one WebSocket connection on /jobs: takes the page's requests one message
/// at a time, hands each job to the job tracker once the print budget grants it a place, and
/// sends the page every event of its jobs as they come. The next request is read once the
/// current one is answered ("accepted" or "refused" for a job), so a page that sends faster
/// than the agent answers is held back by TCP. Jobs go on printing when the page goes away.
/// Runs on the connection's worker thread.
class WebSocketJobsHandler : public WebSocketSession {
 public:
  /// The most unfinished jobs one connection may have.
  static constexpr std::size_t kMaxUnfinishedJobs = 64;

  WebSocketJobsHandler(std::shared_ptr<const ServerEnvironment> environment,
                       std::shared_ptr<PrintBudget> budget,
                       std::shared_ptr<SessionRegistry> sessions);

 private:
  // A job between its request and the tracker.
  struct PendingJob {
    JobsRequest request;
    std::shared_ptr<const PDFPrinter> printer;
  };

  void begin() override;
  void handleFrame(std::optional<WebSocketConnection::Frame> frame) override;
  void stopping() override;
  void handleText(std::string_view text);
  void handleSubmit(JobsRequest request);
  void awaitReservation(PendingJob job);
  void submit(PendingJob job, PrintBudget::Reservation reservation);
  void onJobEvent(const std::string& id, JobTracker::JobId jobId, const JobEvent& event,
                  std::string text);
  void send(std::string text, bool readAfter);
  void refuse(const std::string& id, std::string message);

  bool messageIsBinary_ = false;  // the message being assembled began with a binary frame

  // A submit whose document comes as the next (binary) message.
  std::optional<JobsRequest> awaitingDocument_;
  // The job whose "accepted" or "refused" the next read waits for.
  std::string answerPending_;
  std::shared_ptr<void> answering_;  // this session and its connection, until the answer
  // The page's unfinished jobs: its id -> the tracker's number (0 until submitted).
  std::map<std::string, JobTracker::JobId> unfinished_;
  std::shared_ptr<void> printerWatch_;
};

}  // namespace printagent
