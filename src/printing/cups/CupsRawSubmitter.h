// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "printing/jobs/JobOptions.h"

namespace printagent {

/// Sends raw jobs (application/vnd.cups-raw: the bytes go to the printer unchanged) to the
/// CUPS server (CUPS_SERVER, else the local one) with one Print-Job request each, over a
/// connection it keeps between jobs. One thread at a time.
class CupsRawSubmitter {
 public:
  CupsRawSubmitter();
  ~CupsRawSubmitter();
  CupsRawSubmitter(const CupsRawSubmitter&) = delete;
  CupsRawSubmitter& operator=(const CupsRawSubmitter&) = delete;

  /// One job on `queue` named `title` (cut to the 255 bytes IPP allows) with the options'
  /// copies and sides: its id at CUPS, or 0 when CUPS did not take it (the queue is gone or
  /// refuses jobs, the server cannot be reached). A connection found broken is made again once.
  int submit(const std::string& queue, const std::string& title, std::string_view bytes,
             const JobOptions& options);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace printagent
