// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsJobRequests.h"

#include <iterator>
#include <string>
#include <string_view>

namespace printagent {
namespace {

constexpr int kConnectTimeoutMs = 3000;
constexpr double kRequestTimeoutSeconds = 10.0;
constexpr int kFirstEndedState = 7;  // canceled, aborted and completed follow

// A request about job `id` ("job-uri"), from this user, without its answer yet.
ipp_t* jobRequest(ipp_op_t operation, int id) {
  ipp_t* request = ippNewRequest(operation);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  return request;
}

}  // namespace

http_t* connectToCups() {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr);
  // Without a callback, a request that gets no answer for this long fails.
  if (http != nullptr) httpSetTimeout(http, kRequestTimeoutSeconds, nullptr, nullptr);
  return http;
}

std::optional<CupsJobState> requestJobState(http_t* http, int id) {
  CupsJobState job;
  job.id = id;
  if (id <= 0) return job;
  ipp_t* request = jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id);
  static const char* const wanted[] = {"job-state", "job-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  ipp_t* response = cupsDoRequest(http, request, "/");  // frees the request
  const ipp_status_t status = cupsLastError();
  if (status == IPP_STATUS_ERROR_NOT_FOUND) {
    ippDelete(response);
    return job;
  }
  if (response == nullptr || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    ippDelete(response);
    return std::nullopt;
  }
  if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
    job.state = ippGetInteger(a, 0);
  }
  if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      const char* reason = ippGetString(a, i, nullptr);
      if (reason != nullptr && std::string_view(reason) != "none") job.reasons.emplace_back(reason);
    }
  }
  ippDelete(response);
  return job;
}

bool requestCancelJob(http_t* http, int id) {
  if (id <= 0) return false;
  ipp_t* request = jobRequest(IPP_OP_CANCEL_JOB, id);
  ippAddBoolean(request, IPP_TAG_OPERATION, "purge-job", 0);
  ippDelete(cupsDoRequest(http, request, "/"));
  if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  // CUPS refuses to cancel a job that has ended; one it no longer knows has ended too.
  const std::optional<CupsJobState> job = requestJobState(http, id);
  return job && (job->state == 0 || job->state >= kFirstEndedState);
}

}  // namespace printagent
