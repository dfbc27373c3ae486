// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsRawSubmitter.h"

#include <cups/cups.h>

#include <algorithm>

#include "platform/CanonicalText.h"

namespace printagent {

namespace {

constexpr std::size_t kMaxIppNameBytes = 255;

}  // namespace

struct CupsRawSubmitter::Connection {
  http_t* http = nullptr;

  ~Connection() { close(); }

  void close() {
    if (http != nullptr) httpClose(http);
    http = nullptr;
  }

  bool open() {
    if (http == nullptr) {
      http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                          nullptr);
    }
    return http != nullptr;
  }
};

CupsRawSubmitter::CupsRawSubmitter() : connection_(std::make_unique<Connection>()) {}

CupsRawSubmitter::~CupsRawSubmitter() = default;

int CupsRawSubmitter::submit(const std::string& queue, const std::string& title,
                             std::string_view bytes, const JobOptions& options) {
  std::string jobName = title;
  cutText(jobName, kMaxIppNameBytes);
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", queue.c_str()) != HTTP_URI_STATUS_OK) {
    return 0;
  }
  const std::string resource = "/printers/" + queue;
  // A kept connection the server has closed meanwhile fails at once: it is made again once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!connection_->open()) return 0;
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 CUPS_FORMAT_RAW);
    if (options.copies != 1) {
      ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", options.copies);
    }
    if (!options.sides.empty()) {
      ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr, options.sides.c_str());
    }
    // The request goes first, then the bytes (chunked, as CUPS's own document upload does).
    http_status_t status =
        cupsSendRequest(connection_->http, request, resource.c_str(), CUPS_LENGTH_VARIABLE);
    if (status != HTTP_STATUS_CONTINUE && attempt == 0) {
      // Nothing reached the server: a kept connection it had closed. Once more on a new one.
      ippDelete(request);
      connection_->close();
      continue;
    }
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t offset = 0; status == HTTP_STATUS_CONTINUE && offset < bytes.size();
         offset += kChunk) {
      const std::size_t length = std::min(kChunk, bytes.size() - offset);
      status = cupsWriteRequestData(connection_->http, bytes.data() + offset, length);
    }
    ipp_t* response = nullptr;
    if (status == HTTP_STATUS_CONTINUE) {
      response = cupsGetResponse(connection_->http, resource.c_str());
    }
    ippDelete(request);
    int jobId = 0;
    if (response != nullptr) {
      if (ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        jobId = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
      }
      ippDelete(response);
      return jobId;
    }
    // No answer after the document went: the job may exist, so it is not sent again.
    connection_->close();
    return 0;
  }
  return 0;
}

}  // namespace printagent
