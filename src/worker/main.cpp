// SPDX-License-Identifier: Apache-2.0
// print-agent-worker: prints one job for the agent in a process of its own, under limits.
#include "printing/PrintWorker.h"

int main(int argc, char** argv) {
  return printagent::runPrintWorker(argc, argv);
}
