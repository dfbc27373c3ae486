// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "printing/jobs/JobOptions.h"
#include "printing/pdf/PdfLayout.h"
#include "settings/RasterSettings.h"

namespace printagent {

/// One job as the agent hands it to a print worker: where it goes, on what sheets, the most
/// pages it may have and what the page asked for. The document travels after it in the same
/// memory file.
struct WorkerJob {
  std::string queue;  // the CUPS destination
  std::string title;  // the job's name at CUPS
  PdfLayout::Sheet sheet;
  std::int64_t maxPages = 0;
  /// The document's bytes go to the queue unchanged (application/vnd.cups-raw): no PDF, no
  /// layout, no media or scaling options.
  bool raw = false;
  /// The document is Base64 text; false: it is the bytes themselves.
  bool base64 = true;
  /// A raw job for a printer without a driver: PDF and image documents become a picture in
  /// its language; other bytes stay as they are.
  std::optional<RasterSettings> raster{};
  JobOptions options;

  friend bool operator==(const WorkerJob&, const WorkerJob&) = default;
};

/// The text the worker reads first: a version line, then one "name length\nvalue\n" field
/// per member (numbers written so that they read back exactly, in any locale), then
/// "document <documentSize>\n"; the document's bytes follow it.
std::string encodeWorkerJobHeader(const WorkerJob& job, std::size_t documentSize);

/// The same header for a document that lies in a file of its own (the worker's descriptor 5),
/// `documentSize` bytes from `documentOffset`: it ends with "document-file <offset> <size>\n"
/// and nothing follows it.
std::string encodeWorkerJobHeader(const WorkerJob& job, std::size_t documentOffset,
                                  std::size_t documentSize);

/// A job read back from `memory` (header and document), and the document: a view into
/// `memory`. Nothing when the header is not one encodeWorkerJobHeader writes or the document's
/// length differs from what it announces.
struct DecodedWorkerJob {
  WorkerJob job;
  std::string_view document;
  /// Where the document lies in its own file, when the header says so (`document` is empty).
  struct FileRange {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  std::optional<FileRange> documentFile;
};
std::optional<DecodedWorkerJob> decodeWorkerJob(std::string_view memory);

}  // namespace printagent
