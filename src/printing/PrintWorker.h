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
  notAPrintableDocument = 4,  // not a PDF, no pages, too many pages, a page tree or an
                              // image refused
  notPrinted = 5,             // no layout on this paper, or CUPS refused the job
};

/// The worker's document path, without CUPS: decodes `base64` (strict), opens the bytes as a
/// PDF (counting the page tree against `job.maxPages`, drawing in printing annotations) and
/// lays it out on `job.sheet` into `laidOut`. `printed` when all went well, else why not.
PrintWorkerExit layOutWorkerDocument(std::string_view base64, const WorkerJob& job,
                                     std::string& laidOut);

/// The print worker's main: `print-agent-worker --address-space BYTES --cpu-seconds N
/// --parent PID`, the job (header and Base64 text, see WorkerJob.h) readable on descriptor 3.
/// Applies its limits (and no core files) first, dies with the thread that started it, then
/// decodes the text, opens the document (counting its pages against the job's limit), lays it
/// out on the job's sheet and submits it to the job's CUPS queue. Returns the exit status.
///
/// For tests only: when PRINT_AGENT_TEST_WORKER_FAULT is "abort:TITLE" or "hang:TITLE", the
/// job titled TITLE aborts or never ends instead of printing.
int runPrintWorker(int argc, char** argv);

}  // namespace printagent
