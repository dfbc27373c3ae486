// SPDX-License-Identifier: Apache-2.0
#pragma once

// IPP requests about jobs over a connection the caller keeps, shared by CupsJobs and
// CupsEventFeed. Not part of the printing layer's interface: include it from .cpp files only.

#include <cups/cups.h>

#include <optional>

#include "printing/cups/CupsJobs.h"

namespace printagent {

/// A connection to the CUPS server (CUPS_SERVER: a host or a domain socket's path, else the
/// local one) whose requests give up after a few seconds; nullptr when it cannot be reached.
http_t* connectToCups();

/// The job's state (Get-Job-Attributes) over `http`: state 0 when CUPS does not know it;
/// nothing when the server did not answer or refused to.
std::optional<CupsJobState> requestJobState(http_t* http, int id);

/// Cancel-Job over `http`, the job's files kept for the history. True when CUPS accepted, or
/// the job had already ended (or is no longer known).
bool requestCancelJob(http_t* http, int id);

}  // namespace printagent
