// SPDX-License-Identifier: Apache-2.0
#include "broker/BrokerJobRoad.h"

namespace printagent {

// Connects the broker intake to what PrintHandoff holds, any part of which may be missing, so the
// methods check for the look-up, budget or tracker before using it. A job passes through
// printerFor, then reserve, then submit, which takes the printer and the reservation gained
// before. reserve is where the calling thread waits: a grant from the budget and stop() both wake
// it through wake_, with mutex_ guarding the grant and stopped_. Once set, stopped_ stays set.
BrokerJobRoad::BrokerJobRoad(PrintHandoff handoff) : handoff_(std::move(handoff)) {}

std::shared_ptr<const PDFPrinter> BrokerJobRoad::printerFor(std::string_view type) const {
  // The tracker is checked too: without one, submit would only return 0 for the printer found
  // here.
  return handoff_.lookUp && handoff_.tracker ? handoff_.lookUp(type) : nullptr;
}

PrintBudget::Reservation BrokerJobRoad::reserve(std::size_t bytes) {
  if (!handoff_.budget) return nullptr;
  if (auto reservation = handoff_.budget->tryReserve(bytes)) return reservation;
  // The wait: the budget hands the reservation over from whichever thread frees room; once
  // this wait is gone (stopped) the budget drops it.
  struct Wait {
    PrintBudget::Reservation reservation;
    bool granted = false;
  };
  auto wait = std::make_shared<Wait>();
  std::weak_ptr<Wait> weak = wait;
  // Room may have been freed since tryReserve, so this can return the reservation at once;
  // otherwise the callback delivers it later.
  auto now = handoff_.budget->reserve(bytes, weak, [this, weak](PrintBudget::Reservation granted) {
    auto alive = weak.lock();
    if (!alive) return;
    {
      std::lock_guard lock(mutex_);
      alive->reservation = std::move(granted);
      alive->granted = true;
    }
    wake_.notify_all();
  });
  if (now) return now;
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return wait->granted || stopped_; });
  if (wait->granted) return std::move(wait->reservation);
  // The grant callback locks mutex_, so the budget is not called while this thread holds it.
  lock.unlock();
  return handoff_.budget->force(bytes);
}

BrokerJobRoad::JobId BrokerJobRoad::submit(JobsRequest request,
                                           std::shared_ptr<const PDFPrinter> printer,
                                           PrintBudget::Reservation reservation,
                                           std::optional<std::chrono::milliseconds> expireAfter,
                                           JobListener listener) {
  if (!handoff_.tracker) return 0;
  PrintJob tracked;
  tracked.printer = std::move(printer);
  tracked.type = request.type;
  tracked.title = std::move(request.url);
  tracked.document.bytes = std::move(request.document);
  tracked.base64 = !request.binary;
  tracked.options = std::move(request.options);
  tracked.expireAfter = expireAfter;
  // The budget's place is held until the job is with CUPS (or has failed before).
  return handoff_.tracker->submit(std::move(tracked), std::move(listener),
                                  [reservation = std::move(reservation)](bool) {});
}

bool BrokerJobRoad::cancel(JobId id) {
  return handoff_.tracker && handoff_.tracker->cancel(id);
}

std::shared_ptr<void> BrokerJobRoad::watchPrinters(
    std::function<void(const std::vector<PrinterReadiness>& printers, bool initial)> changed) {
  if (!handoff_.tracker) return nullptr;
  return handoff_.tracker->watchPrinters(std::move(changed));
}

void BrokerJobRoad::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

}  // namespace printagent
