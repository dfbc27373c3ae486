// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "server/endpoints/PDFPrinterJob.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace printagent {

/// Bytes that must be readable past the end of a buffer handed to decodeJobPadded.
inline constexpr std::size_t kJobPadding = 64;

/// The job in one complete WebSocket message, or nothing when the message is not a valid
/// UTF-8 JSON object holding the strings "type", "url" and "fileContent" (member names taken
/// after snake-case conversion). Works on any buffer; copies it into a padded one.
std::optional<PDFPrinterJob> decodeJob(std::string_view bytes);

/// As decodeJob, without copying the message: the caller guarantees that kJobPadding bytes
/// past bytes.end() are readable (their values do not matter).
/// Where a job's Base64 text lies in its message.
struct ContentRange {
  std::size_t offset = 0;
  std::size_t size = 0;
};

/// With `contentRange`, a "fileContent" without escapes is not copied: the job's fileContent
/// stays empty and *contentRange (else nothing) says where the text lies in `bytes`.
std::optional<PDFPrinterJob> decodeJobPadded(std::string_view bytes,
                                             std::optional<ContentRange>* contentRange = nullptr);

/// The job when `bytes` is a plain job: a JSON object whose member names and values are all
/// strings of printable ASCII without escapes, names without an underscore. Nothing otherwise,
/// also for a message that is a job of another shape (decodeJobGeneral reads every one). What
/// it returns is what decodeJobGeneral returns for the same bytes; it is the quick way for the
/// small messages of most jobs. Needs no padding.
std::optional<PDFPrinterJob> decodePlainJob(std::string_view bytes,
                                            std::optional<ContentRange>* contentRange = nullptr);

/// decodeJobPadded without the plain-job shortcut: every message goes through simdjson.
std::optional<PDFPrinterJob> decodeJobGeneral(std::string_view bytes,
                                              std::optional<ContentRange>* contentRange = nullptr);

/// The member name after snake-case conversion ("file_content" -> "fileContent"); ASCII case
/// mapping only, other bytes unchanged.
std::string convertFromSnakeCase(std::string_view name);

/// The compact JSON text of the reply {"status":status,"message":message}, or the fallback
/// reply {status:1,message:"ERROR"} when message is not valid UTF-8. Never fails.
std::string encodeResponse(std::int64_t status, std::string_view message);

}  // namespace printagent
