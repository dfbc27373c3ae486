// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsPrinter.h"

#include <cups/cups.h>
#include <strings.h>

namespace printagent {

namespace {

thread_local CupsPrinter::ListedNames* currentList = nullptr;

// The names of the server's printers (one CUPS-Get-Printers request), empty when it fails.
std::vector<std::string> serverPrinterNames() {
  std::vector<std::string> names;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");  // frees the request
  if (response == nullptr) return names;
  for (ipp_attribute_t* name = ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
       name != nullptr; name = ippFindNextAttribute(response, "printer-name", IPP_TAG_NAME)) {
    if (const char* text = ippGetString(name, 0, nullptr)) names.emplace_back(text);
  }
  ippDelete(response);
  return names;
}

}  // namespace

CupsPrinter::ListedNames::ListedNames() : outer_(currentList) {
  currentList = this;
}

CupsPrinter::ListedNames::~ListedNames() {
  currentList = outer_;
}

const std::string* CupsPrinter::ListedNames::find(const std::string& name) {
  if (!asked_) {
    asked_ = true;
    names_ = serverPrinterNames();
  }
  // CUPS matches names without regard to (ASCII) case.
  for (const std::string& listed : names_) {
    if (strcasecmp(listed.c_str(), name.c_str()) == 0) return &listed;
  }
  return nullptr;
}

std::shared_ptr<PrinterProtocol> CupsPrinter::create(const std::string& name) {
  if (name.empty()) return nullptr;
  if (currentList != nullptr) {
    // Keep the spelling the server uses.
    if (const std::string* listed = currentList->find(name)) {
      return std::make_shared<CupsPrinter>(*listed);
    }
  }
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (dest == nullptr) return nullptr;
  // CUPS matches names without regard to case; keep the spelling the server uses.
  auto printer = std::make_shared<CupsPrinter>(dest->name);
  cupsFreeDests(1, dest);
  return printer;
}

}  // namespace printagent
