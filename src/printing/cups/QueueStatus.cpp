// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/QueueStatus.h"

#include <cups/cups.h>

#include "printing/cups/PrinterAttributes.h"

#include <algorithm>
#include <string_view>

namespace printagent {
namespace {

// Asks a CUPS server for three attributes of each named queue and reduces them to one readiness
// value. queryStates sends the requests over one connection and fills a QueueState per name,
// fromAttributes is the plain rule from attributes to readiness, and query keeps just the
// readiness of what queryStates returns. Results line up with the names by index.
constexpr int kConnectTimeoutMs = 3000;
constexpr int kStoppedState = 5;

// The attributes that say whether the queue can print now.
ipp_t* printerAttributes(http_t* http, const std::string& resource) {
  return requestPrinterAttributes(
      http, resource, {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"});
}

}  // namespace

QueueStatus::Readiness QueueStatus::fromAttributes(int printerState,
                                                   const std::vector<std::string>& reasons,
                                                   bool acceptingJobs) {
  // "offline-report" and its "-warning"/"-error" forms; "offline" from older drivers.
  const bool offline = std::any_of(reasons.begin(), reasons.end(), [](const std::string& reason) {
    return reason.starts_with("offline");
  });
  if (offline) return Readiness::offline;
  const bool paused = std::find(reasons.begin(), reasons.end(), "paused") != reasons.end();
  // One of the three is enough: an idle queue (state 3) that refuses jobs is paused, and so is a
  // busy one (state 4) with the reason "paused".
  if (paused || printerState == kStoppedState || !acceptingJobs) return Readiness::paused;
  return Readiness::ready;
}

std::optional<std::vector<QueueStatus::QueueState>> QueueStatus::queryStates(
    const std::vector<std::string>& names) {
  std::vector<QueueState> result;
  // No names give an empty list without a connection, which callers can tell from nullopt.
  if (names.empty()) return result;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr);
  if (http == nullptr) return std::nullopt;
  for (const std::string& name : names) {
    // Stays null for an empty name or one with a slash; no request is made and the queue reads as
    // not found.
    ipp_t* response = nullptr;
    // A slash would reach another resource; such a name is no queue.
    if (!name.empty() && name.find('/') == std::string::npos) {
      response = printerAttributes(http, "/printers/" + name);
      // Classes live under their own resource, so a name unknown as a printer is tried there.
      // cupsLastError speaks of the latest request and must be read before the next one.
      if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        response = printerAttributes(http, "/classes/" + name);
      }
    }
    const ipp_status_t status = response != nullptr ? cupsLastError() : IPP_STATUS_ERROR_NOT_FOUND;
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
      ippDelete(response);
      // A default QueueState is already notFound; adding it keeps the results aligned with the
      // names.
      result.emplace_back();
      continue;
    }
    // Successful statuses end at this one. A failure for one queue gives up the whole query,
    // states gathered so far included.
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
      ippDelete(response);
      httpClose(http);
      return std::nullopt;  // the server did not answer, or refused to
    }
    QueueState& queue = result.emplace_back();
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) {
      queue.printerState = ippGetInteger(a, 0);
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(a); ++i) {
        const char* reason = ippGetString(a, i, nullptr);
        if (reason != nullptr && std::string_view(reason) != "none") {
          queue.reasons.emplace_back(reason);
        }
      }
    }
    // A response without the attribute counts as accepting; the member's own default of false is
    // for queues not found.
    queue.acceptingJobs = true;
    if (ipp_attribute_t* a =
            ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
      queue.acceptingJobs = ippGetBoolean(a, 0) != 0;
    }
    ippDelete(response);
    queue.readiness = fromAttributes(queue.printerState, queue.reasons, queue.acceptingJobs);
  }
  httpClose(http);
  return result;
}

std::optional<std::vector<QueueStatus::Readiness>> QueueStatus::query(
    const std::vector<std::string>& names) {
  const auto states = queryStates(names);
  if (!states) return std::nullopt;
  std::vector<Readiness> result;
  result.reserve(states->size());
  for (const QueueState& state : *states) result.push_back(state.readiness);
  return result;
}

}  // namespace printagent
