// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "printing/worker/WorkerJob.h"

namespace printagent {
class PageRenderer;
}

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
  noSandbox = 10,             // the layout step's system-call filter could not be set
};

/// The worker's document path, without CUPS: decodes `document` when `job.base64` (strict
/// Base64), makes an image (PNG, JPEG, GIF, known by its first bytes) a one-page PDF when
/// `job.options.images` (ImageDocument; more pixels than it allows: `imageTooLarge`), opens the
/// bytes as a PDF (counting
/// the page tree against `job.maxPages`, drawing in printing annotations) and lays it out on
/// `job.sheet` into `laidOut`, its page count in `pages` when given. `printed` when all went well,
/// else why not.
PrintWorkerExit layOutWorkerDocument(std::string_view document, const WorkerJob& job,
                                     std::string& laidOut, int* pages = nullptr);

/// The document path of a raw job (`job.raw`): decodes `document` when `job.base64`. With
/// `job.raster`, a PDF or an image (known by its first bytes) is checked as
/// layOutWorkerDocument checks it, rendered by `renderer` at the printer's width and resolution,
/// made 1-bit and written in the printer's language (RasterEncoder) into `output`, its page
/// count in `pages`; anything else, and every document without `job.raster`, goes to `output`
/// as it is. With `job.options.kickDrawer` the drawer's pulse follows (ESC/POS). A raster
/// document without a renderer fails (`notPrinted`).
PrintWorkerExit rawWorkerDocument(std::string_view document, const WorkerJob& job,
                                  PageRenderer* renderer, std::string& output,
                                  int* pages = nullptr);

/// Whether the raw job's bytes must go through rawWorkerDocument's rendering: the job has
/// raster settings and the bytes begin as a PDF or (when the job allows images) an image does.
bool needsRaster(const WorkerJob& job, std::string_view bytes);

/// The print worker's main: `print-agent-worker --address-space BYTES --cpu-seconds N
/// --parent PID`, the job (header and document, see WorkerJob.h) on descriptor 3 and the
/// document's own file, when the header names one, on descriptor 5: both sealed memory files
/// (refused otherwise). Applies its limits (and no core files) first and dies with the thread
/// that started it. Then forks the layout step, which keeps only the memory file it writes
/// its result to and a pipe for its page count, wipes its environment and enters the
/// WorkerSandbox: there it decodes the text, opens the document (counting its pages against
/// the job's limit) and lays it out on the job's sheet (a raw job's text is only decoded).
/// The worker itself, outside the sandbox, waits for it, takes the result and submits it to
/// the job's CUPS queue with the job's options; a raw job's bytes that came as they are go to
/// the queue unchanged with no layout step. A layout step killed by a signal ends the worker
/// by the same signal; its other endings are the worker's exit status. When descriptor 4 is a
/// pipe at the start, the worker writes there "pages N\n" once the document is laid out and
/// "job N\n" once CUPS has created the job. Returns the exit status.
///
/// For tests only: PRINT_AGENT_TEST_WORKER_FAULT, in the agent's environment, holds
/// "kind:TITLE" entries separated by '|'; the job titled TITLE then aborts ("abort"), never
/// ends ("hang", in its layout step when it has one), or its layout step, once in the sandbox,
/// opens a file ("open"), connects to a socket ("connect"), forks ("fork") or runs a program
/// ("exec"), which the sandbox must punish by killing the step.
///
/// `print-agent-worker --probe-sandbox` enters the sandbox in a forked process and prints
/// which protections this system grants, with the time that took.
/// `renderer` renders the pages of raster jobs (the executable's poppler); without one they
/// fail.
int runPrintWorker(int argc, char** argv, PageRenderer* renderer = nullptr);

}  // namespace printagent
