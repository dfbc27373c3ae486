// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintDispatch.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/Base64.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationNames.h"
#include "printing/PDFDocument.h"
#include "printing/PDFPrinter.h"

namespace printagent {
namespace {

bool printDecoded(const PDFPrinter& printer, const std::string& url, std::string fileContent) {
  std::optional<std::string> bytes = decodeStrictBase64(fileContent);
  std::string().swap(fileContent);  // the Base64 text is a third larger than the document
  if (!bytes) return false;
  // The document takes the decoded bytes over; both go when this function returns.
  std::optional<PDFDocument> document = PDFDocument::open(std::move(*bytes));
  if (!document) return false;
  return printer.print(*document, url);
}

}  // namespace

void dispatchPrint(const std::shared_ptr<const PDFPrinter>& printer, const std::string& url,
                   std::string fileContent) {
  if (!printer) return;
  bool printed = false;
  try {
    printed = printDecoded(*printer, url, std::move(fileContent));
  } catch (const std::exception&) {
    printed = false;  // out of memory for a large document, say: reported like any failure
  }
  if (printed) return;
  NotificationCenter::defaultCenter().post(
      kPrintFailureNotification,
      UserInfo{{"file", url}, {"printer", std::shared_ptr<PrinterProtocol>(printer->printer())}});
}

}  // namespace printagent
