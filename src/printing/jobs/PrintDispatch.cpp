// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/PrintDispatch.h"

#include <exception>
#include <future>
#include <utility>

#include "platform/CanonicalText.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "printing/PDFPrinter.h"
#include "printing/jobs/JobTracker.h"
#include "printing/jobs/PrintJobQueue.h"

namespace printagent {
namespace {

void postFailure(const PDFPrinter& printer, const std::string& url) {
  NotificationCenter::defaultCenter().post(
      kPrintFailureNotification,
      UserInfo{{"file", url}, {"printer", std::shared_ptr<PrinterProtocol>(printer.printer())}});
}

}  // namespace

void dispatchPrint(MainQueue& mainQueue, std::shared_ptr<const PDFPrinter> printer, std::string url,
                   JobDocument fileContent, std::shared_ptr<void> keepAlive, std::string type) {
  if (!printer) return;
  cutText(url, JobTracker::kMaxTitleSize);  // the failure notice shows what the title keeps
  try {
    PrintJob job;
    job.printer = printer;
    job.type = std::move(type);
    job.title = url;
    job.document = std::move(fileContent);
    JobTracker::shared().submit(
        std::move(job), {},
        [&mainQueue, printer, url = std::move(url),
         keepAlive = std::move(keepAlive)](bool printed) mutable {
          mainQueue.post([printer = std::move(printer), url = std::move(url), printed,
                          keepAlive = std::move(keepAlive)] {
            if (!printed) postFailure(*printer, url);
          });
        });
  } catch (const std::exception&) {
    // Out of memory before the job was queued: nothing was printed, and nothing can be told.
  }
}

void dispatchPrint(const std::shared_ptr<const PDFPrinter>& printer, const std::string& url,
                   std::string fileContent, const std::string& type) {
  if (!printer) return;
  bool printed = false;
  try {
    // A job dropped unrun destroys the promise: the wait ends with broken_promise.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    PrintJob job;
    job.printer = printer;
    job.type = type;
    job.title = url;
    job.document.bytes = std::move(fileContent);
    JobTracker::shared().submit(std::move(job), {}, [done = std::move(done)](bool jobPrinted) {
      done->set_value(jobPrinted);
    });
    printed = result.get();
  } catch (const std::exception&) {
    printed = false;
  }
  if (!printed) postFailure(*printer, url);
}

void stopPrintJobs() {
  // The tracker first: it lets go of the jobs (and what they hold) on this thread, and no
  // ending of theirs reaches the main queue afterwards.
  JobTracker::shared().stop();
  PrintJobQueue::shared().stop();
}

}  // namespace printagent
