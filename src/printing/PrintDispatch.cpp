// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintDispatch.h"

#include <exception>
#include <future>
#include <utility>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "printing/PDFPrinter.h"
#include "printing/PrintJobQueue.h"

namespace printagent {
namespace {

// Hands prints to the shared PrintJobQueue and turns a failed one into a notification, whose
// observers run on the thread that calls postFailure. One dispatchPrint returns after queueing and
// reports through the main queue; the other waits for the outcome and reports on its caller's
// thread. stopPrintJobs ends the shared queue for both.
void postFailure(const PDFPrinter& printer, const std::string& url) {
  NotificationCenter::defaultCenter().post(
      kPrintFailureNotification,
      UserInfo{{"file", url}, {"printer", std::shared_ptr<PrinterProtocol>(printer.printer())}});
}

}  // namespace

void dispatchPrint(MainQueue& mainQueue, std::shared_ptr<const PDFPrinter> printer, std::string url,
                   std::string fileContent, std::shared_ptr<void> keepAlive) {
  if (!printer) return;
  try {
    PrintJobQueue::Job job;
    job.printer = printer;
    job.title = url;
    job.fileContent = std::move(fileContent);
    // The main queue is captured by reference, so it must outlive the queued jobs. The captures
    // are moved onwards, so this callback is good for one call; keepAlive then lives until the
    // main queue's item is destroyed, even when the print succeeded.
    job.ended = [&mainQueue, printer, url = std::move(url),
                 keepAlive = std::move(keepAlive)](bool printed) mutable {
      mainQueue.post([printer = std::move(printer), url = std::move(url), printed,
                      keepAlive = std::move(keepAlive)] {
        if (!printed) postFailure(*printer, url);
      });
    };
    PrintJobQueue::shared().add(std::move(job));
  } catch (const std::exception&) {
    // Out of memory before the job was queued: nothing was printed, and nothing can be told.
  }
}

void dispatchPrint(const std::shared_ptr<const PDFPrinter>& printer, const std::string& url,
                   std::string fileContent) {
  if (!printer) return;
  bool printed = false;
  try {
    // A job dropped unrun destroys the promise: the wait ends with broken_promise.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    PrintJobQueue::Job job;
    job.printer = printer;
    job.title = url;
    job.fileContent = std::move(fileContent);
    // The promise is moved in, not copied: a reference left in this function would keep it alive
    // after the job is dropped, and the wait below would never end.
    job.ended = [done = std::move(done)](bool jobPrinted) { done->set_value(jobPrinted); };
    PrintJobQueue::shared().add(std::move(job));
    printed = result.get();
  } catch (const std::exception&) {
    printed = false;
  }
  if (!printed) postFailure(*printer, url);
}

void stopPrintJobs() {
  PrintJobQueue::shared().stop();
}

}  // namespace printagent
