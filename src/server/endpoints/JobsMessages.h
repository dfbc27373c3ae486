// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MemoryFile.h"
#include "printing/jobs/JobOptions.h"
#include "printing/jobs/JobTracker.h"
#include "server/endpoints/PrintMessages.h"

namespace printagent {

/// One request of the job protocol, as a page sends it to /jobs.
struct JobsRequest {
  /// kickDrawer: a submit whose document is the cash drawer's pulse (ESC/POS printers only).
  enum class Op { submit, cancel, printers, kickDrawer };
  Op op = Op::submit;
  std::string id;
  std::string type;
  std::string url;
  /// The Base64 text of the document; empty when `binary` (the bytes follow as a message).
  std::string document;
  bool binary = false;
  /// A binary document that arrived in a memory file: its first documentFileSize bytes.
  std::shared_ptr<const MemoryFile> documentFile;
  std::size_t documentFileSize = 0;
  std::size_t documentFileOffset = 0;
  /// Where the Base64 document lies in the message, when decoded in place.
  std::optional<ContentRange> documentRange;
  JobOptions options;
  std::optional<std::int64_t> expireAfterSeconds;
};

/// What decodeJobsRequest made of a message: the request, or why not (`error`, a text for
/// the page) and the job's id when it could be read, so that the refusal can name the job.
struct JobsDecoded {
  std::optional<JobsRequest> request;
  std::string id;
  std::string error;
};

/// The longest job id a page may choose.
inline constexpr std::size_t kMaxJobIdLength = 128;
/// The most seconds a job may be given before it expires (a week).
inline constexpr std::int64_t kMaxExpireAfterSeconds = 7 * 24 * 3600;

/// Decodes one text message of the job protocol: a UTF-8 JSON object with "op" and the
/// members of that request, each checked (id 1–128 characters, copies 1–999, sides a known
/// keyword, pageRanges ascending, expireAfter 1–604800 seconds, kickDrawer a boolean). A
/// "kickDrawer" request needs an id and a type, and carries the drawer's pulse as its
/// document. Unknown members are walked
/// and ignored. The caller guarantees that kJobPadding bytes past bytes.end() are readable.
/// With `documentInPlace`, a "document" without escapes is not copied: the request's document
/// stays empty and documentRange says where the Base64 text lies in `bytes`.
JobsDecoded decodeJobsRequest(std::string_view bytes, bool documentInPlace = false);

/// {"event":"hello","protocol":1,"product":...,"version":...}
std::string encodeJobsHello(std::string_view product, std::string_view version);

/// {"event":"job","id":...,"state":...} with the members the state carries.
std::string encodeJobEvent(std::string_view id, const JobEvent& event);

/// {"event":"error","message":...}
std::string encodeJobsError(std::string_view message);

/// {"event":"printers","printers":[...]} for the answer to "printers", else one
/// {"event":"printer","printer":{...}} per changed printer.
std::vector<std::string> encodePrinterEvents(const std::vector<PrinterReadiness>& printers,
                                             bool initial);

}  // namespace printagent
