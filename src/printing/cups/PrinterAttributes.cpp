// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/PrinterAttributes.h"

#include <vector>

namespace printagent {

// Builds the queue's printer-uri, with special characters in the resource escaped, and posts the
// request to "/". Callers can read cupsLastError afterwards, since an answer may itself carry an
// error status.
ipp_t* requestPrinterAttributes(http_t* http, const std::string& resource,
                                std::initializer_list<const char*> wanted) {
  char uri[HTTP_MAX_URI];
  if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                      resource.c_str()) != HTTP_URI_STATUS_OK) {
    return nullptr;
  }
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  // ippAddStrings takes a count and an array, so the list is copied into contiguous storage.
  const std::vector<const char*> names(wanted);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(names.size()), nullptr, names.data());
  return cupsDoRequest(http, request, "/");  // frees the request
}

}  // namespace printagent
