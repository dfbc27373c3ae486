// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsJobs.h"

#include "printing/cups/CupsJobRequests.h"

namespace printagent {

// Both calls borrow a fresh connection for the job requests and close it on the way out; an empty
// id list or a non-positive id is settled without connecting.
std::optional<std::vector<CupsJobState>> CupsJobs::query(const std::vector<int>& ids) {
  std::vector<CupsJobState> result;
  if (ids.empty()) return result;
  http_t* http = connectToCups();
  if (http == nullptr) return std::nullopt;
  for (const int id : ids) {
    std::optional<CupsJobState> job = requestJobState(http, id);
    // One unanswered id discards the states already read, so the caller gets the whole list or
    // nothing.
    if (!job) {
      httpClose(http);
      return std::nullopt;
    }
    result.push_back(std::move(*job));
  }
  httpClose(http);
  return result;
}

bool CupsJobs::cancel(int id) {
  if (id <= 0) return false;
  http_t* http = connectToCups();
  if (http == nullptr) return false;
  const bool canceled = requestCancelJob(http, id);
  httpClose(http);
  return canceled;
}

}  // namespace printagent
