// SPDX-License-Identifier: Apache-2.0
// print-agent-worker: prints one job for the agent in a process of its own, under limits.
// It alone links poppler (GPL), which renders the pages of raster printers' jobs.
#include "printing/worker/PrintWorker.h"
#include "render/PopplerPageRenderer.h"

int main(int argc, char** argv) {
  printagent::PopplerPageRenderer renderer;
  return printagent::runPrintWorker(argc, argv, &renderer);
}
