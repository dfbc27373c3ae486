// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace printagent {

/// Names of the in-process notifications (posted on NotificationCenter::defaultCenter()).
/// Posted on the main thread when a print fails; user info "file" (std::string, the job's
/// url) and "printer" (std::shared_ptr<PrinterProtocol>, the printer handle).
inline constexpr const char* kPrintFailureNotification = "QZPrintFailure";
/// Posted on the print server thread after a successful launch; no user info.
inline constexpr const char* kServerStartNotification = "QZServerStart";
/// Posted on the print server thread when the server cannot be launched or ends with an error.
inline constexpr const char* kServerLaunchFailureNotification = "QZServerLaunchFailure";
/// Posted on the print server thread on any other server error.
inline constexpr const char* kServerErrorNotification = "QZServerError";

}  // namespace printagent
