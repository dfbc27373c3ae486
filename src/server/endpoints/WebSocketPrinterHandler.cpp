// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/WebSocketPrinterHandler.h"

#include <asio/post.hpp>
#include <utility>

#include "server/endpoints/PrintMessages.h"

namespace printagent {

namespace {

// A message buffer larger than this is released after its message instead of being reused.
constexpr std::size_t kRetainedBufferCapacity = 64 * 1024;

constexpr std::string_view kSuccess = "Success";

std::size_t jobBytes(const PDFPrinterJob& job, const JobDocument& document) {
  return job.url.size() + document.size();
}

}  // namespace

// The place in the budget that a matched job's work holds from the start: granted before the
// work is handed over, given back when the work object is destroyed.
struct WebSocketPrinterHandler::JobReservation {
  PrintBudget::Reservation granted;
};

WebSocketPrinterHandler::WebSocketPrinterHandler(
    std::shared_ptr<const ServerEnvironment> environment, std::shared_ptr<PrintBudget> budget,
    std::shared_ptr<SessionRegistry> sessions)
    : WebSocketSession(std::move(environment), std::move(budget), std::move(sessions)) {}

void WebSocketPrinterHandler::handleFrame(std::optional<WebSocketConnection::Frame> frame) {
  if (!frame) {
    if (auto connection = connection_.lock()) connection->close();
    return;
  }
  // The payload is already in buffer_; text, binary and continuation frames count alike.
  if (!frame->final) {
    readNext();
    return;
  }

  // The connection keeps kJobPadding spare capacity behind the payloads; check all the same.
  // A message in a memory file keeps its Base64 text where it arrived: the job takes the file.
  const bool padded = buffer_.capacity() - buffer_.size() >= kJobPadding;
  std::optional<ContentRange> range;
  std::optional<PDFPrinterJob> job =
      padded ? decodeJobPadded(buffer_.view(), buffer_.inFile() ? &range : nullptr)
             : decodeJob(buffer_.view());
  JobDocument document;
  if (job && range) {
    document.file = buffer_.takeFile();
    document.fileOffset = range->offset;
    document.fileSize = range->size;
  } else if (job) {
    document.bytes = std::move(job->fileContent);
  }
  if (buffer_.capacity() > kRetainedBufferCapacity) {
    buffer_.release();
  } else {
    buffer_.clear();
  }

  if (!job) {
    reply(1, "Could not decode request");
    return;
  }
  const PrintHandoff& handoff = environment_->handoff;
  PreparedJob prepared;
  if (handoff.prepare && handoff.mainQueue) {
    prepared.bytes = jobBytes(*job, document);
    if (PrintBudget::Reservation granted; gate_.tryPass(prepared.bytes, granted)) {
      // Room now (nearly always): the work holds its place from the start.
      prepared.work =
          handoff.prepare(job->type, std::move(job->url), std::move(document), std::move(granted));
      if (prepared.work) {
        handOver(std::move(prepared), nullptr);
        return;
      }
    } else {
      // The work holds a stand-in that the place is put into once the budget grants it.
      prepared.reservation = std::make_shared<JobReservation>();
      prepared.work = handoff.prepare(job->type, std::move(job->url), std::move(document),
                                      prepared.reservation);
      if (prepared.work) {
        awaitReservation(std::move(prepared));
        return;
      }
    }
  }
  reply(1, "No matched printer: " + job->type);
}

void WebSocketPrinterHandler::awaitReservation(PreparedJob job) {
  // Runs inside the connection's frame callback: the connection is there.
  const std::size_t bytes = job.bytes;
  auto connection = connection_.lock();
  if (!connection) return;
  // Nothing more is read until the job has its place in the budget.
  gate_.wait(bytes, connection, mailbox_, shared_from_this(),
             [this, job = std::move(job)](PrintBudget::Reservation reservation) mutable {
               handOver(std::move(job), std::move(reservation));
             });
}

void WebSocketPrinterHandler::handOver(PreparedJob job, PrintBudget::Reservation reservation) {
  // The work holds the reservation from here on; this session lets go of its own hold.
  if (job.reservation) {
    job.reservation->granted = std::move(reservation);
    job.reservation.reset();
  }
  // Handed to the job service right here, before the reply: jobs reach printing in the order
  // of the replies, and nothing climbs to the main thread on the way.
  job.work();
  job.work = nullptr;
  reply(0, kSuccess);
}

void WebSocketPrinterHandler::reply(std::int64_t status, std::string_view message) {
  auto connection = connection_.lock();
  if (!connection) return;
  auto next = [self = selfAs<WebSocketPrinterHandler>()](bool) { self->readNext(); };
  if (status == 0 && message == kSuccess) {
    // The reply of nearly every job, encoded once.
    static const std::string success = encodeResponse(0, kSuccess);
    connection->sendText(std::string_view(success), true, std::move(next));
    return;
  }
  connection->sendText(encodeResponse(status, message), true, std::move(next));
}

}  // namespace printagent
