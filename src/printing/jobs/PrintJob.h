// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "printing/jobs/JobDocument.h"
#include "printing/jobs/JobOptions.h"

namespace printagent {

class PDFPrinter;

/// One job to print, as every intake (/printer, /jobs, the broker, the test page) hands it to
/// the job service (JobTracker), and as it goes on to the print queue and the worker.
struct PrintJob {
  std::shared_ptr<const PDFPrinter> printer;
  std::string type;   // as the page named it, for the history
  std::string title;  // the job's name at CUPS (the page's url)
  JobDocument document;
  bool base64 = true;  // `document` is Base64 text, else the bytes
  JobOptions options;
  /// Unfinished after this long (from submit), the job is canceled and reported expired.
  std::optional<std::chrono::milliseconds> expireAfter;
};

}  // namespace printagent
