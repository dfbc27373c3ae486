// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/CupsPrintInfo.h"
#include "printing/cups/CupsDefaultMedia.h"

#include <cups/cups.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "printing/PrinterProtocol.h"

namespace printagent {
namespace {

// Holds one connection to a CUPS destination, reads its default paper size and margins into point
// values, and sends documents to it as print jobs. The constructor fills the connection step by
// step and stops at the first failure, which leaves later handles null. Both PDF and raw
// submission end in submitDocument, which refuses to work without all three handles, creates the
// job, streams the document in chunks and cancels the job if that fails. CUPS measures media in
// hundredths of a millimetre, hence the conversions to and from points.
constexpr double kHundredthsMmPerPoint = 2540.0 / 72.0;
// IPP limits name values (job-name, document-name) to 255 octets.
constexpr std::size_t kMaxIppNameBytes = 255;

// For example, 21000 hundredths (210 mm) become about 595.28 points.
double hundredthsMmToPoints(int hundredths) {
  return hundredths * 72.0 / 2540.0;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string truncateUtf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte cut off. If it is a continuation byte (10xxxxxx), the cut falls
  // inside a character and moves back to its lead byte: with a limit of 255 and a two-byte
  // character at 254 and 255, 254 bytes remain.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Millimetres with at most two decimals and no trailing zeros ("80", "62.5"), always with a
// decimal point: the desktop agent runs under the user's locale, where printf may write "62,5".
std::string formatMillimetres(double points) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer,
                                     std::round(points * kHundredthsMmPerPoint) / 100.0,
                                     std::chars_format::fixed, 2);
  std::string text(buffer, written.ptr);
  // The fixed format leaves a decimal point that stops the trimming, so whole numbers keep their
  // zeros: "100.00" becomes "100." and then "100".
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The success range includes answers such as "attributes ignored or substituted", so a job CUPS
// accepted with changes counts as accepted.
bool ippSucceeded(ipp_status_t status) {
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

}  // namespace

struct CupsPrintInfo::Connection {
  http_t* http = nullptr;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;

  // Each handle is checked because the constructor may have stopped at any step; the connection
  // goes last, after what was obtained through it.
  ~Connection() {
    if (info != nullptr) cupsFreeDestInfo(info);
    if (dest != nullptr) cupsFreeDests(1, dest);
    if (http != nullptr) httpClose(http);
  }
};

std::unique_ptr<PrintInfoProtocol> CupsPrintInfo::create(
    const std::shared_ptr<PrinterProtocol>& printer) {
  // A null printer becomes an empty name, which the constructor does not connect for; submitting
  // then returns false.
  return std::make_unique<CupsPrintInfo>(printer ? printer->name() : std::string());
}

CupsPrintInfo::CupsPrintInfo(const std::string& printerName)
    : connection_(std::make_unique<Connection>()) {
  Connection& c = *connection_;
  if (printerName.empty()) return;
  c.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                        nullptr);
  if (c.http == nullptr) return;
  c.dest = cupsGetNamedDest(c.http, printerName.c_str(), nullptr);
  if (c.dest == nullptr) return;
  c.info = cupsCopyDestInfo(c.http, c.dest);
  if (c.info == nullptr) return;

  cups_size_t size{};
  // Without default media the margins stay zero, but the three handles are set, so a job can still
  // be submitted with the caller's own sheet size.
  if (!cupsDefaultMedia(c.http, c.dest, c.info, size)) return;
  paperSize_ = {hundredthsMmToPoints(size.width), hundredthsMmToPoints(size.length)};
  topMargin_ = hundredthsMmToPoints(size.top);
  bottomMargin_ = hundredthsMmToPoints(size.bottom);
  leftMargin_ = hundredthsMmToPoints(size.left);
  rightMargin_ = hundredthsMmToPoints(size.right);
}

CupsPrintInfo::~CupsPrintInfo() = default;

std::string CupsPrintInfo::mediaName(PointSize sheetSize) {
  const auto width = static_cast<int>(std::lround(sheetSize.width * kHundredthsMmPerPoint));
  const auto height = static_cast<int>(std::lround(sheetSize.height * kHundredthsMmPerPoint));
  // Letter, 612 x 792 points, is looked up as 21590 x 27940. For a size it does not know,
  // pwgMediaForSize makes up a "custom_" name, which is passed over for the "Custom.WxHmm" form
  // below.
  if (pwg_media_t* media = pwgMediaForSize(width, height)) {
    const std::string name = media->pwg != nullptr ? media->pwg : "";
    if (!name.empty() && name.rfind("custom_", 0) != 0) return name;
  }
  return "Custom." + formatMillimetres(sheetSize.width) + "x" +
         formatMillimetres(sheetSize.height) + "mm";
}

bool CupsPrintInfo::submitPdfJob(const std::string& title, std::string_view pdf,
                                 PointSize sheetSize) {
  return submitPdfJob(title, pdf, sheetSize, JobOptions{}, nullptr);
}

bool CupsPrintInfo::submitPdfJob(const std::string& title, std::string_view pdf,
                                 PointSize sheetSize, const JobOptions& options,
                                 const JobCreated& created) {
  // The media follows the sheetSize argument; the stored paper size, margins and orientation play
  // no part here.
  Settings settings{{"media", mediaName(sheetSize)},
                    {"print-scaling", "none"},
                    {"fit-to-page", "false"},
                    {"nopdfAutoRotate", "true"},
                    // Pages are already laid out in the chosen orientation.
                    {"orientation-requested", "3"}};
  if (!options.pageRanges.empty()) {
    settings.emplace_back("page-ranges", pageRangesText(options.pageRanges));
  }
  return submitDocument(title, pdf, CUPS_FORMAT_PDF, options, std::move(settings), created);
}

bool CupsPrintInfo::submitRawJob(const std::string& title, std::string_view bytes,
                                 const JobOptions& options, const JobCreated& created) {
  // The empty settings also mean that page ranges in the options are not passed on.
  return submitDocument(title, bytes, CUPS_FORMAT_RAW, options, {}, created);
}

bool CupsPrintInfo::submitDocument(const std::string& title, std::string_view document,
                                   const char* format, const JobOptions& options, Settings settings,
                                   const JobCreated& created) {
  Connection& c = *connection_;
  if (c.http == nullptr || c.dest == nullptr || c.info == nullptr) return false;

  if (options.copies != 1) settings.emplace_back("copies", std::to_string(options.copies));
  if (!options.sides.empty()) settings.emplace_back("sides", options.sides);
  cups_option_t* all = nullptr;
  int count = 0;
  for (const auto& [name, value] : settings) {
    // cupsAddOption may reallocate the array and replaces an option of the same name, so both the
    // count and the pointer must be carried on.
    count = cupsAddOption(name.c_str(), value.c_str(), count, &all);
  }

  const std::string jobName = truncateUtf8(title, kMaxIppNameBytes);
  int jobId = 0;
  const ipp_status_t createStatus =
      cupsCreateDestJob(c.http, c.dest, c.info, &jobId, jobName.c_str(), count, all);
  // Freed before the status is checked, so the early return below does not leak the options.
  cupsFreeOptions(count, all);
  if (!ippSucceeded(createStatus) || jobId <= 0) return false;
  // The caller may learn an id here and still get false later, when the upload fails and the job
  // is canceled.
  if (created) created(jobId);

  if (cupsStartDestDocument(c.http, c.dest, c.info, jobId, jobName.c_str(), format, 0, nullptr,
                            1) != HTTP_STATUS_CONTINUE) {
    cupsCancelDestJob(c.http, c.dest, jobId);
    return false;
  }
  constexpr std::size_t kChunk = 64 * 1024;
  bool sent = true;
  // 150000 bytes go as 65536, 65536 and 18928. An empty document skips the loop and is still
  // finished.
  for (std::size_t offset = 0; sent && offset < document.size(); offset += kChunk) {
    const std::size_t length = std::min(kChunk, document.size() - offset);
    sent = cupsWriteRequestData(c.http, document.data() + offset, length) == HTTP_STATUS_CONTINUE;
  }
  // Finishing reads the server's answer, also after an upload that failed half-way.
  const bool finished = ippSucceeded(cupsFinishDestDocument(c.http, c.dest, c.info));
  if (sent && finished) return true;
  cupsCancelDestJob(c.http, c.dest, jobId);
  return false;
}

}  // namespace printagent
