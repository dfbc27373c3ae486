// SPDX-License-Identifier: Apache-2.0
// The print worker's document path on arbitrary bytes, as the worker runs it: the bytes sent as
// Base64, decoded, opened (page tree counted against the default page limit, annotations that
// print drawn in, form fields given appearances) and laid out; no CUPS. fuzz/run.sh runs it
// with the worker's own limits (PrintWorkerLimits): 4 GiB of memory and 120 s per input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Base64.h"
#include "printing/worker/PrintWorker.h"
#include "printing/worker/WorkerJob.h"
#include "settings/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string base64 =
      printagent::encodeBase64(std::string_view(reinterpret_cast<const char*>(data), size));
  printagent::WorkerJob job;
  job.queue = "fuzz";
  job.title = "fuzz.pdf";
  job.sheet = {{595.0, 842.0}, printagent::PaperOrientation::portrait, 18, 18, 18, 18};
  // The first byte picks the orientation, so both sheet shapes are laid out.
  if (size > 0 && (data[0] & 1) != 0)
    job.sheet.orientation = printagent::PaperOrientation::landscape;
  job.maxPages = printagent::defaultMaxPages;
  std::string laidOut;
  printagent::layOutWorkerDocument(base64, job, laidOut);
  return 0;
}
