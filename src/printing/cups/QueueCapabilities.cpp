// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/QueueCapabilities.h"

#include <cups/cups.h>

#include "printing/cups/PrinterAttributes.h"

#include <algorithm>
#include <iterator>

namespace printagent {
namespace {

// Asks a CUPS queue which copies, sides and page ranges it takes, and checks a job's options
// against the answer. query tries the name as a printer and then as a class, and turns the
// response into a QueueCapabilities, or nothing on failure. checkJobOptions needs no connection:
// it compares options with capabilities obtained earlier and returns a message for a person, empty
// when the options fit.
constexpr int kConnectTimeoutMs = 3000;

// The attributes that say which job options the queue takes.
ipp_t* optionAttributes(http_t* http, const std::string& resource) {
  return requestPrinterAttributes(http, resource,
                                  {"copies-supported", "sides-supported", "page-ranges-supported"});
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
  return text;
}

std::string sidesName(const std::string& sides) {
  if (sides == "one-sided") return "One-sided printing";
  if (sides == "two-sided-long-edge") return "Two-sided printing on the long edge";
  if (sides == "two-sided-short-edge") return "Two-sided printing on the short edge";
  return "Sides \"" + sides + "\"";
}

}  // namespace

std::optional<QueueCapabilities> QueueCapabilities::query(const std::string& queue) {
  // A slash would reach another resource; such a name is no queue.
  if (queue.empty() || queue.find('/') != std::string::npos) return std::nullopt;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr);
  if (http == nullptr) return std::nullopt;
  ipp_t* response = optionAttributes(http, "/printers/" + queue);
  // Only "not found" leads to the second try, so another error is not hidden by a class lookup.
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
    ippDelete(response);
    response = optionAttributes(http, "/classes/" + queue);
  }
  // cupsLastError tells of the latest request, which is the class lookup if there was one.
  const ipp_status_t status = cupsLastError();
  httpClose(http);
  if (response == nullptr || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    // An error status can come with a response, which still has to be freed; ippDelete accepts
    // nullptr.
    ippDelete(response);
    return std::nullopt;
  }
  QueueCapabilities capabilities;
  if (ipp_attribute_t* a = ippFindAttribute(response, "copies-supported", IPP_TAG_RANGE)) {
    int upper = 1;
    ippGetRange(a, 0, &upper);
    // A range of 1 to 9999 gives 9999; an upper bound below 1 is raised to 1, so a single copy is
    // accepted.
    capabilities.maxCopies = std::max(1, upper);
  }
  if (ipp_attribute_t* a = ippFindAttribute(response, "sides-supported", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      if (const char* sides = ippGetString(a, i, nullptr)) capabilities.sides.emplace_back(sides);
    }
  }
  // A queue that reports no sides counts as one-sided, which also keeps the list in
  // checkJobOptions' message from being empty.
  if (capabilities.sides.empty()) capabilities.sides = {"one-sided"};
  if (ipp_attribute_t* a = ippFindAttribute(response, "page-ranges-supported", IPP_TAG_BOOLEAN)) {
    capabilities.pageRanges = ippGetBoolean(a, 0) != 0;
  }
  ippDelete(response);
  return capabilities;
}

// The first option that does not fit decides the message: copies, then sides, then page ranges.
std::string checkJobOptions(const JobOptions& options, const QueueCapabilities& capabilities,
                            bool raw) {
  if (options.copies < 1 || options.copies > capabilities.maxCopies) {
    return "At most " + std::to_string(capabilities.maxCopies) +
           " copies are supported by this printer";
  }
  const std::vector<std::string>& sides = capabilities.sides;
  if (!options.sides.empty() &&
      std::find(sides.begin(), sides.end(), options.sides) == sides.end()) {
    const bool anyTwoSided = std::any_of(sides.begin(), sides.end(), [](const std::string& s) {
      return s.starts_with("two-sided");
    });
    // Without any two-sided mode the edge is beside the point.
    const std::string what = options.sides.starts_with("two-sided") && !anyTwoSided
                                 ? "Two-sided printing"
                                 : sidesName(options.sides);
    return what + " is not supported by this printer (it supports: " + joined(sides) + ")";
  }
  if (!options.pageRanges.empty()) {
    // Raw is tested first because such a job goes without page ranges whatever the queue reports.
    if (raw) return "Page ranges are not supported for raw printers";
    if (!capabilities.pageRanges) return "Page ranges are not supported by this printer";
  }
  return {};
}

}  // namespace printagent
