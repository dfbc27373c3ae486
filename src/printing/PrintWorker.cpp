// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintWorker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Base64.h"
#include "printing/CupsPrintInfo.h"
#include "printing/PDFDocument.h"
#include "printing/PageGeometry.h"
#include "printing/PdfLayout.h"
#include "printing/WorkerJob.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PRINT_AGENT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PRINT_AGENT_SANITIZED 1
#endif
#endif

namespace printagent {
namespace {

constexpr int kJobFd = 3;
constexpr int kDocumentFd = 5;
constexpr int kReportFd = 4;

int exitWith(PrintWorkerExit status) {
  return static_cast<int>(status);
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Arguments {
  std::uint64_t addressSpace = 0;
  std::uint32_t cpuSeconds = 0;
  pid_t parent = 0;
};

std::optional<Arguments> parseArguments(int argc, char** argv) {
  if (argc != 7) return std::nullopt;
  const std::string_view names[] = {"--address-space", "--cpu-seconds", "--parent"};
  for (int i = 0; i < 3; ++i) {
    if (argv[1 + 2 * i] != names[i]) return std::nullopt;
  }
  const auto addressSpace = parseNumber<std::uint64_t>(argv[2]);
  const auto cpuSeconds = parseNumber<std::uint32_t>(argv[4]);
  const auto parent = parseNumber<pid_t>(argv[6]);
  if (!addressSpace || !cpuSeconds || !parent) return std::nullopt;
  return Arguments{*addressSpace, *cpuSeconds, *parent};
}

bool applyLimits(const Arguments& arguments) {
  // A crash must not leave a core file of the document behind.
  const rlimit noCore{0, 0};
  // Past the soft limit the kernel sends SIGXCPU (which ends the worker), a second later SIGKILL.
  const rlimit cpu{arguments.cpuSeconds, arguments.cpuSeconds + 1};
  if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0) return false;
#ifndef PRINT_AGENT_SANITIZED
  const rlimit addressSpace{arguments.addressSpace, arguments.addressSpace};
  if (::setrlimit(RLIMIT_AS, &addressSpace) != 0) return false;
#endif
  return true;
}

// A file given to the worker, mapped read-only: the whole file, or `size` bytes from
// `offset`. The descriptor is closed once mapped.
class MappedJob {
 public:
  explicit MappedJob(int fd = kJobFd, std::optional<DecodedWorkerJob::FileRange> range = {}) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) return;
    const auto fileSize = static_cast<std::size_t>(status.st_size);
    std::size_t offset = 0;
    std::size_t size = fileSize;
    if (range) {
      if (range->offset > fileSize || range->size > fileSize - range->offset) return;
      offset = range->offset;
      size = range->size;
    }
    // Mappings start on a page: map from the page the range starts in.
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t start = offset / page * page;
    mappedSize_ = offset - start + size;
    if (mappedSize_ == 0) return;
    void* address =
        ::mmap(nullptr, mappedSize_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    ::close(fd);
    if (address == MAP_FAILED) return;
    base_ = static_cast<const char*>(address);
    data_ = base_ + (offset - start);
    size_ = size;
  }
  ~MappedJob() { release(); }
  MappedJob(const MappedJob&) = delete;
  MappedJob& operator=(const MappedJob&) = delete;

  bool mapped() const { return base_ != nullptr; }
  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : ""; }
  void release() {
    if (base_ != nullptr) ::munmap(const_cast<char*>(base_), mappedSize_);
    base_ = nullptr;
    data_ = nullptr;
  }

 private:
  const char* base_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedSize_ = 0;
};

void injectTestFault(const std::string& title) {
  const char* fault = std::getenv("PRINT_AGENT_TEST_WORKER_FAULT");
  if (fault == nullptr) return;
  const std::string_view text(fault);
  if (text == "abort:" + title) std::abort();
  if (text == "hang:" + title) {
    for (;;) ::pause();
  }
}

// Where the worker tells the agent how far the job got: descriptor 4 when it is a pipe at the
// start (later the number may be reused by a connection to CUPS), else nowhere.
class Reports {
 public:
  Reports() {
    struct stat status {};
    if (::fstat(kReportFd, &status) == 0 && S_ISFIFO(status.st_mode)) {
      ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
      fd_ = kReportFd;
    }
  }

  void report(std::string_view name, long long value) {
    if (fd_ < 0) return;
    std::string line(name);
    line.append(" ").append(std::to_string(value)).append("\n");
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t written = ::write(fd_, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // the agent stopped listening; the job goes on
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

 private:
  int fd_ = -1;
};

int printJob(MappedJob& header, Reports& reports) {
  std::optional<DecodedWorkerJob> decoded = decodeWorkerJob(header.bytes());
  if (!decoded) return exitWith(PrintWorkerExit::badInvocation);
  // A document in a file of its own is mapped where it lies; else it follows the header.
  std::optional<MappedJob> documentFile;
  if (decoded->documentFile) {
    documentFile.emplace(kDocumentFd, decoded->documentFile);
    if (!documentFile->mapped() && decoded->documentFile->size > 0) {
      return exitWith(PrintWorkerExit::badInvocation);
    }
    decoded->document = documentFile->bytes();
  }
  MappedJob& mapped = documentFile ? *documentFile : header;
  const WorkerJob job = std::move(decoded->job);
  injectTestFault(job.title);
  const auto created = [&reports](int jobId) { reports.report("job", jobId); };

  if (job.raw) {
    if (!job.options.pageRanges.empty()) return exitWith(PrintWorkerExit::badInvocation);
    // Bytes that came as they are go to CUPS from the mapping, without a copy.
    std::optional<std::string> decodedBytes;
    if (job.base64) {
      decodedBytes = decodeStrictBase64(decoded->document);
      if (!decodedBytes) return exitWith(PrintWorkerExit::notBase64);
      mapped.release();
    }
    const std::string_view bytes = decodedBytes ? *decodedBytes : decoded->document;
    CupsPrintInfo info(job.queue);
    return exitWith(info.submitRawJob(job.title, bytes, job.options, created)
                        ? PrintWorkerExit::printed
                        : PrintWorkerExit::notPrinted);
  }

  std::string laidOut;
  int pages = 0;
  const PrintWorkerExit status = layOutWorkerDocument(decoded->document, job, laidOut, &pages);
  mapped.release();
  if (status != PrintWorkerExit::printed) return exitWith(status);
  reports.report("pages", pages);
  CupsPrintInfo info(job.queue);
  return exitWith(
      info.submitPdfJob(job.title, laidOut, PdfLayout::sheetSize(job.sheet), job.options, created)
          ? PrintWorkerExit::printed
          : PrintWorkerExit::notPrinted);
}

PrintWorkerExit refusalExit(PDFDocument::Refusal refusal) {
  switch (refusal) {
    case PDFDocument::Refusal::tooManyPages:
      return PrintWorkerExit::tooManyPages;
    case PDFDocument::Refusal::imageTooLarge:
      return PrintWorkerExit::imageTooLarge;
    case PDFDocument::Refusal::outOfMemory:
      return PrintWorkerExit::outOfMemory;
    case PDFDocument::Refusal::unreadable:
      break;
  }
  return PrintWorkerExit::notAPrintableDocument;
}

}  // namespace

PrintWorkerExit layOutWorkerDocument(std::string_view document, const WorkerJob& job,
                                     std::string& laidOut, int* pages) {
  std::string bytes;
  if (job.base64) {
    std::optional<std::string> decoded = decodeStrictBase64(document);
    if (!decoded) return PrintWorkerExit::notBase64;
    bytes = std::move(*decoded);
  } else {
    bytes.assign(document);
  }
  PDFDocument::Refusal refusal = PDFDocument::Refusal::unreadable;
  const std::optional<PDFDocument> pdf = PDFDocument::open(std::move(bytes), job.maxPages, refusal);
  if (!pdf) return refusalExit(refusal);
  const PdfLayout::Sheet& sheet = job.sheet;
  if (!PageGeometry::printableArea(PdfLayout::sheetSize(sheet), sheet.top, sheet.right,
                                   sheet.bottom, sheet.left)) {
    return PrintWorkerExit::noLayout;
  }
  std::optional<std::string> sheets = PdfLayout::layOut(*pdf, sheet);
  // With room on the sheet, the layout fails only on pages that cannot be read.
  if (!sheets) return PrintWorkerExit::notAPrintableDocument;
  laidOut = std::move(*sheets);
  if (pages != nullptr) *pages = pdf->pageCount();
  return PrintWorkerExit::printed;
}

int runPrintWorker(int argc, char** argv) {
  const std::optional<Arguments> arguments = parseArguments(argc, argv);
  if (!arguments) return exitWith(PrintWorkerExit::badInvocation);
  // Ends with the agent's thread that started it (checked once the request is in place).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != arguments->parent) {
    return exitWith(PrintWorkerExit::badInvocation);
  }
  if (!applyLimits(*arguments)) return exitWith(PrintWorkerExit::badInvocation);
  // A report written after the agent has gone must not end the job.
  ::signal(SIGPIPE, SIG_IGN);
  Reports reports;
  try {
    MappedJob mapped;
    return printJob(mapped, reports);
  } catch (const std::bad_alloc&) {
    return exitWith(PrintWorkerExit::outOfMemory);
  } catch (const std::exception&) {
    return exitWith(PrintWorkerExit::notPrinted);
  }
}

}  // namespace printagent
