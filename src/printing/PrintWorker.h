// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "printing/WorkerJob.h"

namespace printagent {

/// The print worker's exit statuses.
enum class PrintWorkerExit : int {
  printed = 0,
  badInvocation = 2,  // arguments or job header not as the agent writes them
  notBase64 = 3,
  notAPrintableDocument = 4,  // not a PDF, no pages, a page tree refused
  notPrinted = 5,             // CUPS refused the job, or the queue is gone
  tooManyPages = 6,           // more pages than the job allows
  imageTooLarge = 7,          // an image declaring more samples than a printer should rasterise
  noLayout = 8,               // the paper and margins leave no room for the pages
  outOfMemory = 9,            // memory ran out under the worker's limit
};

/// The worker's document path, without CUPS: decodes `document` when `job.base64` (strict
/// Base64), opens the bytes as a PDF (counting the page tree against `job.maxPages`, drawing
/// in printing annotations) and lays it out on `job.sheet` into `laidOut`, its page count in
/// `pages` when given. `printed` when all went well, else why not.
PrintWorkerExit layOutWorkerDocument(std::string_view document, const WorkerJob& job,
                                     std::string& laidOut, int* pages = nullptr);

/// The print worker's main: `print-agent-worker --address-space BYTES --cpu-seconds N
/// --parent PID`, the job (header and document, see WorkerJob.h) readable on descriptor 3.
/// Applies its limits (and no core files) first, dies with the thread that started it, then
/// decodes the text, opens the document (counting its pages against the job's limit), lays it
/// out on the job's sheet and submits it to the job's CUPS queue with the job's options; a raw
/// job's bytes go to the queue unchanged. When descriptor 4 is a pipe at the start, it writes
/// there "pages N\n" once the document is laid out and "job N\n" once CUPS has created the
/// job. Returns the exit status.
///
/// For tests only: when PRINT_AGENT_TEST_WORKER_FAULT is "abort:TITLE" or "hang:TITLE", the
/// job titled TITLE aborts or never ends instead of printing.
int runPrintWorker(int argc, char** argv);

}  // namespace printagent
