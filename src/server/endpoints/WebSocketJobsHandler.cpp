// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/WebSocketJobsHandler.h"

#include <utility>

#include "printing/PDFPrinter.h"
#include "server/endpoints/PrintMessages.h"

namespace printagent {

namespace {

// A message buffer larger than this is released after its message instead of being reused.
constexpr std::size_t kRetainedBufferCapacity = 64 * 1024;

// The states after which an id leaves unfinished_ and may be used for a new job; "accepted" and
// other progress states leave the entry in place.
bool isEnding(JobEvent::State state) {
  return state == JobEvent::State::refused || state == JobEvent::State::completed ||
         state == JobEvent::State::failed || state == JobEvent::State::canceled ||
         state == JobEvent::State::expired;
}

}  // namespace

WebSocketJobsHandler::WebSocketJobsHandler(std::shared_ptr<const ServerEnvironment> environment,
                                           std::shared_ptr<PrintBudget> budget,
                                           std::shared_ptr<SessionRegistry> sessions)
    : WebSocketSession(std::move(environment), std::move(budget), std::move(sessions)) {}

void WebSocketJobsHandler::begin() {
  // The page is greeted first.
  const ServerOptions& options = environment_->options;
  send(encodeJobsHello(options.productName, options.productVersion), false);
}

// Collects the frames of a message in buffer_ and acts on the final one: as the document a binary
// submit announced, or as a request in JSON text. A path that goes on reading starts one read,
// either directly or through the reply that ends it, so two reads never run side by side. No frame
// means the connection is closed and nothing more is read.
void WebSocketJobsHandler::handleFrame(std::optional<WebSocketConnection::Frame> frame) {
  if (!frame) {
    if (auto connection = connection_.lock()) connection->close();
    return;
  }
  // A continuation frame does not say what it continues, so the kind of the message's first frame
  // is kept: binary, continuation, continuation still counts as binary.
  if (frame->kind != FrameKind::continuation) {
    messageIsBinary_ = frame->kind == FrameKind::binary;
  }
  if (!frame->final) {
    readNext();
    return;
  }
  if (awaitingDocument_) {
    // Taken out before the message is looked at, so whatever has arrived, the message after it is
    // not mistaken for this job's document.
    JobsRequest request = std::move(*awaitingDocument_);
    awaitingDocument_.reset();
    if (messageIsBinary_) {
      // A large document stays in the memory file it arrived in; a small one is copied.
      const std::size_t size = buffer_.size();
      if (buffer_.inFile()) {
        request.documentFile = buffer_.takeFile();
        request.documentFileSize = size;
      } else {
        request.document.assign(buffer_.data(), size);
      }
      // Must come before handleSubmit, which can start the next read into this buffer. A capacity
      // of exactly 65,536 bytes is kept; one byte more is released.
      buffer_.capacity() > kRetainedBufferCapacity ? buffer_.release() : buffer_.clear();
      handleSubmit(std::move(request));
      return;
    }
    // The document should have come as a binary message: the job is refused, and the text
    // is taken as the next request.
    unfinished_.erase(request.id);
    // Sent without a read, because the text is still handled below and its own reply starts the
    // next one. The id was freed first, so that text may submit it again.
    send(encodeJobEvent(request.id, JobEvent{JobEvent::State::refused,
                                             0,
                                             0,
                                             {},
                                             "The document was expected as a binary message"}),
         false);
  }
  if (messageIsBinary_) {
    buffer_.capacity() > kRetainedBufferCapacity ? buffer_.release() : buffer_.clear();
    send(encodeJobsError("A binary message must follow a submit that announces it"), true);
    return;
  }
  // The connection keeps kJobPadding spare capacity behind the payloads.
  std::string copy;
  std::string_view text = buffer_.view();
  // The parser may read up to 64 bytes past the text. With a capacity of 4096, a message of 4032
  // bytes is parsed in place, while one of 4040 leaves only 56 spare bytes and is copied. The copy
  // lives until handleText returns.
  if (buffer_.capacity() - buffer_.size() < kJobPadding) {
    copy.reserve(buffer_.size() + kJobPadding);
    copy.assign(text);
    text = copy;
  }
  handleText(text);
}

// Decodes one request and carries it out. When the text is a padded copy, its address differs from
// the buffer's, so the document is not looked for in the memory file.
void WebSocketJobsHandler::handleText(std::string_view text) {
  // A request in a memory file leaves its Base64 document there: the job takes the file.
  const bool inFile = buffer_.inFile() && text.data() == buffer_.data();
  JobsDecoded decoded = decodeJobsRequest(text, inFile);
  if (decoded.request && decoded.request->documentRange) {
    decoded.request->documentFile = buffer_.takeFile();
    decoded.request->documentFileOffset = decoded.request->documentRange->offset;
    decoded.request->documentFileSize = decoded.request->documentRange->size;
  }
  // `text` may point into the buffer and must not be used from here on; what is still needed is in
  // `decoded`.
  buffer_.capacity() > kRetainedBufferCapacity ? buffer_.release() : buffer_.clear();
  if (!decoded.request) {
    // A "refused" event would tell the page that the unfinished job of the same id had ended, so
    // such a request gets a general error instead.
    if (decoded.id.empty() || unfinished_.count(decoded.id) != 0) {
      send(encodeJobsError(decoded.error), true);
    } else {
      send(encodeJobEvent(decoded.id,
                          JobEvent{JobEvent::State::refused, 0, 0, {}, std::move(decoded.error)}),
           true);
    }
    return;
  }
  JobsRequest& request = *decoded.request;
  switch (request.op) {
    case JobsRequest::Op::printers: {
      JobTracker* tracker = environment_->handoff.tracker;
      if (!tracker) {
        send(encodePrinterEvents({}, true).front(), true);
        return;
      }
      auto connection = connection_.lock();
      if (!connection) return;
      // The old watch ends before the new one begins; assignment alone would let both run for a
      // moment. A repeated request thus replaces the watch and does not double its events.
      printerWatch_.reset();
      printerWatch_ = tracker->watchPrinters(
          [weak = std::weak_ptr(selfAs<WebSocketJobsHandler>()), mailbox = mailbox_](
              const std::vector<PrinterReadiness>& printers, bool initial) {
            // Encoded before posting, since `printers` is only a reference and the posted work may
            // run after this call has returned.
            auto events =
                std::make_shared<std::vector<std::string>>(encodePrinterEvents(printers, initial));
            mailbox->post([weak, events] {
              auto self = weak.lock();
              if (!self) return;
              for (std::string& event : *events) self->send(std::move(event), false);
            });
          });
      readNext();
      return;
    }
    case JobsRequest::Op::cancel: {
      const auto found = unfinished_.find(request.id);
      JobTracker* tracker = environment_->handoff.tracker;
      // An entry of 0 has no tracker number yet, so there is nothing to cancel it by.
      if (found == unfinished_.end() || found->second == 0 || !tracker ||
          !tracker->cancel(found->second)) {
        send(encodeJobsError("No unfinished job has the id " + request.id), true);
        return;
      }
      readNext();  // the job's "canceled" event answers
      return;
    }
    case JobsRequest::Op::submit:
    case JobsRequest::Op::kickDrawer:
      if (unfinished_.count(request.id) != 0) {
        send(encodeJobsError("A job with the id " + request.id + " is unfinished"), true);
        return;
      }
      if (unfinished_.size() >= kMaxUnfinishedJobs) {
        refuse(request.id, "Too many unfinished jobs");
        return;
      }
      if (request.binary) {
        // Claims the id while its document is on the way, so that it already counts towards the
        // limit.
        unfinished_.emplace(request.id, 0);
        awaitingDocument_ = std::move(request);
        readNext();
        return;
      }
      handleSubmit(std::move(request));
      return;
  }
}

// Comes from a text request, whose id is not entered yet, or from a binary document, whose id has
// been entered as 0. The refusals below therefore erase the id, which does nothing in the first
// case.
void WebSocketJobsHandler::handleSubmit(JobsRequest request) {
  const PrintHandoff& handoff = environment_->handoff;
  std::shared_ptr<const PDFPrinter> printer =
      handoff.lookUp && handoff.tracker ? handoff.lookUp(request.type) : nullptr;
  if (!printer) {
    unfinished_.erase(request.id);
    refuse(request.id, "No matched printer: " + request.type);
    return;
  }
  const bool drawer = request.op == JobsRequest::Op::kickDrawer || request.options.kickDrawer;
  if (drawer && !printer->drivesCashDrawer()) {
    unfinished_.erase(request.id);
    refuse(request.id, "Not a raw ESC/POS printer: " + request.type);
    return;
  }
  // Entered before the wait for the budget, and before the request that holds the id is moved
  // away.
  unfinished_[request.id] = 0;
  awaitReservation(PendingJob{std::move(request), std::move(printer)});
}

void WebSocketJobsHandler::awaitReservation(PendingJob job) {
  auto connection = connection_.lock();
  if (!connection) return;
  // A document in a memory file counts like one held in memory: a file part of 3,000,000 bytes
  // with a 40-byte url asks for 3,000,040. Counted here because the job is moved away below.
  const std::size_t bytes =
      job.request.document.size() + job.request.documentFileSize + job.request.url.size();
  if (PrintBudget::Reservation reservation; gate_.tryPass(bytes, reservation)) {
    submit(std::move(job), std::move(reservation));
    return;
  }
  // Nothing more is read until the job has its place in the budget.
  gate_.wait(bytes, connection, mailbox_, shared_from_this(),
             [this, job = std::move(job)](PrintBudget::Reservation reservation) mutable {
               submit(std::move(job), std::move(reservation));
             });
}

// Hands the job to the tracker and starts no read itself: the job's "accepted" or "refused" event,
// handled in onJobEvent, is the answer that does.
void WebSocketJobsHandler::submit(PendingJob job, PrintBudget::Reservation reservation) {
  auto connection = connection_.lock();
  if (!connection) return;
  JobsRequest& request = job.request;
  const std::string id = request.id;
  // Set before the tracker is called, since the answering event can be told during that call.
  answerPending_ = id;
  // Nothing of the connection is pending until the answer comes, and only the pending read
  // holds this session: hold both meanwhile.
  answering_ = std::make_shared<
      std::pair<std::shared_ptr<WebSocketJobsHandler>, std::shared_ptr<WebSocketConnection>>>(
      selfAs<WebSocketJobsHandler>(), connection);
  // The tracker's number for this job, known once submit returns; events that come before
  // (the "accepted" told within submit) find it through this shared slot.
  auto jobId = std::make_shared<std::atomic<JobTracker::JobId>>(0);
  PrintJob tracked;
  tracked.printer = std::move(job.printer);
  tracked.type = request.type;
  tracked.title = std::move(request.url);
  if (request.documentFile) {
    tracked.document.file = std::move(request.documentFile);
    tracked.document.fileOffset = request.documentFileOffset;
    tracked.document.fileSize = request.documentFileSize;
  } else {
    tracked.document.bytes = std::move(request.document);
  }
  // Only a document sent as a binary message is raw bytes; one inside the JSON text is Base64.
  tracked.base64 = !request.binary;
  tracked.options = std::move(request.options);
  if (request.expireAfterSeconds) {
    tracked.expireAfter = std::chrono::seconds(*request.expireAfterSeconds);
  }
  // The job goes on when this session ends (and after the server run that took it): its
  // events reach the session only through the mailbox, which both detach.
  JobListener listener = [weak = std::weak_ptr(selfAs<WebSocketJobsHandler>()), mailbox = mailbox_,
                          id, jobId](const JobEvent& event) {
    mailbox->post([weak, id, jobId, event, text = encodeJobEvent(id, event)]() mutable {
      // The number is read when the posted work runs, not when the event is told, so it may have
      // been stored meanwhile; otherwise onJobEvent gets 0.
      if (auto self = weak.lock()) self->onJobEvent(id, jobId->load(), event, std::move(text));
    });
  };
  // The budget's place is held until the job is with CUPS (or has failed before).
  const JobTracker::JobId number = environment_->handoff.tracker->submit(
      std::move(tracked), std::move(listener), [reservation = std::move(reservation)](bool) {});
  jobId->store(number);
  // No number means that this function answers in place of an event. The pending answer is cleared
  // first, so that no event for this id can count as a second answer and start another read.
  if (number == 0) {
    // The agent is stopping.
    answerPending_.clear();
    answering_.reset();
    unfinished_.erase(id);
    send(encodeJobEvent(
             id, JobEvent{JobEvent::State::failed, 0, 0, "agent-stopped", "The agent is stopping"}),
         true);
    return;
  }
  // Looked up rather than assigned by key: if an ending event has already removed the entry,
  // putting it back would keep the id taken.
  if (const auto found = unfinished_.find(id); found != unfinished_.end() && found->second == 0) {
    found->second = number;
  }
}

void WebSocketJobsHandler::onJobEvent(const std::string& id, JobTracker::JobId jobId,
                                      const JobEvent& event, std::string text) {
  auto connection = connection_.lock();
  if (!connection) return;
  connection->guarded([&] {
    const bool ending = isEnding(event.state);
    if (ending) {
      const auto found = unfinished_.find(id);
      // An id can be reused once its job has ended. If "a" was job 7 and is now job 8, a late
      // ending of 7 leaves the entry alone. An entry of 0 is removed too, as the ending may come
      // before the number is entered.
      if (found != unfinished_.end() && (found->second == jobId || found->second == 0)) {
        unfinished_.erase(found);
      }
    }
    const bool answers =
        !answerPending_.empty() && answerPending_ == id &&
        (event.state == JobEvent::State::accepted || event.state == JobEvent::State::refused);
    if (answers) answerPending_.clear();
    send(std::move(text), answers);
    if (answers) answering_.reset();  // the read the answer starts holds both now
  });
}

// With `readAfter`, the next message is read only once this text's send has finished, which holds
// a page to the pace of its replies. The callback keeps the session alive until then. Events that
// answer no request pass false, because a read is started elsewhere.
void WebSocketJobsHandler::send(std::string text, bool readAfter) {
  auto connection = connection_.lock();
  if (!connection) return;
  if (!readAfter) {
    connection->sendText(std::move(text), true, [](bool) {});
    return;
  }
  connection->sendText(std::move(text), true,
                       [self = selfAs<WebSocketJobsHandler>()](bool) { self->readNext(); });
}

// Answers a submit with "refused" and reads on. It leaves unfinished_ alone, so a caller that has
// entered the id must erase it first.
void WebSocketJobsHandler::refuse(const std::string& id, std::string message) {
  send(encodeJobEvent(id, JobEvent{JobEvent::State::refused, 0, 0, {}, std::move(message)}), true);
}

// Ends only the printer watch; jobs already with the tracker go on, as their listeners hold this
// session weakly.
void WebSocketJobsHandler::stopping() {
  printerWatch_.reset();
}

}  // namespace printagent
