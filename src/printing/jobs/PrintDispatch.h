// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "printing/jobs/JobDocument.h"

namespace printagent {

class MainQueue;
class PDFPrinter;

/// Prints one matched job: hands it to JobTracker::shared(), which queues it on
/// PrintJobQueue::shared() and follows it at CUPS (its ending goes into the history under
/// `type`). There a print worker process
/// decodes `fileContent` as strict Base64, opens the bytes as a PDF (at most the printer's
/// maxPages pages), lays it out and submits it to CUPS on `printer` with `url` as the job
/// title. Jobs reach CUPS in the order they were dispatched. On any failure, a document that
/// breaks the worker's limits or crashes it included, "QZPrintFailure" is posted on
/// NotificationCenter::defaultCenter() from `mainQueue`, with user info
/// {"file": std::string url, "printer": std::shared_ptr<PrinterProtocol>}; no CUPS job is made.
///
/// Returns at once. `keepAlive` (may be null) is held until the job has ended and is released
/// on `mainQueue`, after the failure notice if there is one, or on the thread that calls
/// stopPrintJobs() for a job that never ran. `mainQueue` must outlive the job: its owner calls
/// stopPrintJobs() before destroying it. Any thread; never throws.
void dispatchPrint(MainQueue& mainQueue, std::shared_ptr<const PDFPrinter> printer, std::string url,
                   JobDocument fileContent, std::shared_ptr<void> keepAlive = nullptr,
                   std::string type = {});

/// The same job, waited for: returns once it is with CUPS or has failed, and posts the failure
/// notice on the calling thread. For callers without a main queue (tests, the command line).
void dispatchPrint(const std::shared_ptr<const PDFPrinter>& printer, const std::string& url,
                   std::string fileContent, const std::string& type = {});

/// Ends printing for good: kills the running worker (its job is neither printed nor announced),
/// drops queued jobs and stops the print thread. Call before the main queue given to
/// dispatchPrint is destroyed; later dispatches are dropped (the waiting form reports them as
/// failed). Not from the print thread.
void stopPrintJobs();

}  // namespace printagent
