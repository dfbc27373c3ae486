// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

namespace printagent {

class PDFPrinter;

/// Prints one matched job: decodes `fileContent` as strict Base64, opens the bytes as a PDF
/// and prints it on `printer` with `url` as the job title. On any failure posts
/// "QZPrintFailure" on NotificationCenter::defaultCenter() with user info
/// {"file": std::string url, "printer": std::shared_ptr<PrinterProtocol>}. Main thread;
/// returns once the job is with the printing system (or has failed). Never throws.
void dispatchPrint(const std::shared_ptr<const PDFPrinter>& printer, const std::string& url,
                   std::string fileContent);

}  // namespace printagent
