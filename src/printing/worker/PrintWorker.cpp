// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/PrintWorker.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Base64.h"
#include "platform/WriteAll.h"
#include "printing/cups/CupsPrintInfo.h"
#include "printing/pdf/ImageDocument.h"
#include "printing/pdf/PDFDocument.h"
#include "printing/pdf/PageGeometry.h"
#include "printing/pdf/PdfLayout.h"
#include "printing/raster/MonoRaster.h"
#include "printing/raster/PageRenderer.h"
#include "printing/raster/RasterEncoder.h"
#include "printing/worker/WorkerJob.h"
#include "printing/worker/WorkerSandbox.h"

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

// Whether `fd` is a memory file nobody can change any more: the document the worker reads
// stays what the agent wrote while it is read.
bool sealed(int fd) {
  constexpr int kSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
  const int seals = ::fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & kSeals) == kSeals;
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

// A fault the tests ask for, for the job titled `title`: PRINT_AGENT_TEST_WORKER_FAULT holds
// "kind:TITLE" entries separated by '|'. The agent's environment sets it, never a job.
enum class TestFault { none, abort, hang, open, connect, fork, exec };

TestFault testFault(std::string_view title) {
  const char* variable = std::getenv("PRINT_AGENT_TEST_WORKER_FAULT");
  if (variable == nullptr) return TestFault::none;
  std::string_view rest(variable);
  const struct {
    std::string_view name;
    TestFault fault;
  } kinds[] = {{"abort", TestFault::abort}, {"hang", TestFault::hang},
               {"open", TestFault::open},   {"connect", TestFault::connect},
               {"fork", TestFault::fork},   {"exec", TestFault::exec}};
  while (!rest.empty()) {
    const std::size_t bar = rest.find('|');
    const std::string_view entry = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    const std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos || entry.substr(colon + 1) != title) continue;
    for (const auto& kind : kinds) {
      if (entry.substr(0, colon) == kind.name) return kind.fault;
    }
  }
  return TestFault::none;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

// What a document that took over the layout step might try, tried once the sandbox is on:
// each must end the process (SIGSYS), so that the job fails and nothing else happens. When
// one comes through, the job goes on and prints, which is what the tests look for.
void tryToEscape(TestFault fault) {
  switch (fault) {
    case TestFault::open: {
      const int fd = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      break;
    }
    case TestFault::connect: {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(631);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(fd);
      }
      break;
    }
    case TestFault::fork: {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(0);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
      break;
    }
    case TestFault::exec: {
      char* const argv[] = {const_cast<char*>("true"), nullptr};
      char* const envp[] = {nullptr};
      ::execve("/bin/true", argv, envp);
      break;
    }
    default:
      break;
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

// Closes every descriptor but `keep` (ascending).
void closeAllBut(std::initializer_list<int> keep) {
  unsigned int from = 0;
  for (const int fd : keep) {
    if (static_cast<unsigned int>(fd) > from)
      ::close_range(from, static_cast<unsigned int>(fd) - 1, 0);
    from = static_cast<unsigned int>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

// The layout step is forked, not started afresh: the environment's text would stay in its
// memory unless wiped.
void forgetEnvironment() {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::memset(*entry, 0, std::strlen(*entry));
  }
  ::clearenv();
}

// What the layout step hands back: its laid-out document (the raw bytes, decoded, for a raw
// job) in a memory file, and its page count.
struct LayoutStep {
  const WorkerJob& job;
  std::string_view document;
  pid_t worker;  // the process that forked the step
  std::uint64_t outputLimit;
  TestFault fault;
  PageRenderer* renderer;
  int output;  // the memory file the step writes its result to
  int pages;   // the pipe it writes "N" to
};

// The layout step, in the forked process: closes what it does not need, enters the sandbox,
// decodes and lays out the document, writes the result. Returns its exit status.
PrintWorkerExit layOutInSandbox(const LayoutStep& step) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != step.worker) {
    return PrintWorkerExit::badInvocation;
  }
  // The memory file grows no larger than the memory the step may use (SIGXFSZ beyond).
  const rlimit outputSize{step.outputLimit, step.outputLimit};
  if (::setrlimit(RLIMIT_FSIZE, &outputSize) != 0) return PrintWorkerExit::badInvocation;
#ifdef PRINT_AGENT_SANITIZED
  // Standard error stays for the sanitizers' reports (the list is ascending: both are above 2).
  closeAllBut({2, std::min(step.pages, step.output), std::max(step.pages, step.output)});
#else
  closeAllBut({std::min(step.pages, step.output), std::max(step.pages, step.output)});
#endif
  forgetEnvironment();
  if (step.fault == TestFault::hang) hang();
  // The renderer reads its files now: inside the sandbox there are none but the fonts.
  std::vector<std::string> readable;
  if (step.job.raw && step.job.raster && step.renderer != nullptr) {
    step.renderer->prepare();
    readable = step.renderer->readableFolders();
  }
  if (!WorkerSandbox::enter({step.output, step.pages}, readable)) {
    return PrintWorkerExit::noSandbox;
  }
  tryToEscape(step.fault);

  std::string laidOut;
  int pages = 0;
  if (step.job.raw) {
    const PrintWorkerExit status =
        rawWorkerDocument(step.document, step.job, step.renderer, laidOut, &pages);
    if (status != PrintWorkerExit::printed) return status;
  } else {
    const PrintWorkerExit status = layOutWorkerDocument(step.document, step.job, laidOut, &pages);
    if (status != PrintWorkerExit::printed) return status;
  }
  if (!writeAll(step.output, laidOut)) return PrintWorkerExit::outOfMemory;
  if (pages > 0 && !writeAll(step.pages, std::to_string(pages)))
    return PrintWorkerExit::badInvocation;
  return PrintWorkerExit::printed;
}

// Ends the worker the way its layout step ended: the agent reads the signal as it would the
// worker's own.
[[noreturn]] void endBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);
}

// Runs the layout step in a process of its own and waits for it. On success `result` maps
// the step's output and `pages` holds its page count (0 for raw bytes).
PrintWorkerExit runLayoutStep(const WorkerJob& job, std::string_view document,
                              const Arguments& arguments, TestFault fault, PageRenderer* renderer,
                              std::optional<MappedJob>& result, int& pages) {
  const int output = ::memfd_create("print-agent-laid-out", MFD_CLOEXEC);
  int pagesPipe[2];
  if (output < 0 || ::pipe2(pagesPipe, O_CLOEXEC) != 0) return PrintWorkerExit::badInvocation;
  const pid_t worker = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return PrintWorkerExit::outOfMemory;
  if (child == 0) {
    PrintWorkerExit status = PrintWorkerExit::notPrinted;
    try {
      status = layOutInSandbox(
          {job, document, worker, arguments.addressSpace, fault, renderer, output, pagesPipe[1]});
    } catch (const std::bad_alloc&) {
      status = PrintWorkerExit::outOfMemory;
    } catch (const std::exception&) {
      status = PrintWorkerExit::notPrinted;
    }
    // No exit handlers: nothing of the worker's is the step's to flush or free.
    ::_exit(exitWith(status));
  }
  ::close(pagesPipe[1]);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return PrintWorkerExit::badInvocation;
  if (WIFSIGNALED(status)) endBySignal(WTERMSIG(status));
  const auto exit = static_cast<PrintWorkerExit>(WEXITSTATUS(status));
  if (exit != PrintWorkerExit::printed) return exit;
  // The count comes from the sandbox: anything but a plain number is no count.
  char text[16];
  ssize_t got;
  do {
    got = ::read(pagesPipe[0], text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(pagesPipe[0]);
  if (got > 0)
    pages = parseNumber<int>(std::string_view(text, static_cast<std::size_t>(got))).value_or(0);
  result.emplace(output);
  return PrintWorkerExit::printed;
}

int printJob(MappedJob& header, Reports& reports, const Arguments& arguments,
             PageRenderer* renderer) {
  std::optional<DecodedWorkerJob> decoded = decodeWorkerJob(header.bytes());
  if (!decoded) return exitWith(PrintWorkerExit::badInvocation);
  // A document in a file of its own is mapped where it lies; else it follows the header.
  std::optional<MappedJob> documentFile;
  if (decoded->documentFile) {
    if (!sealed(kDocumentFd)) return exitWith(PrintWorkerExit::badInvocation);
    documentFile.emplace(kDocumentFd, decoded->documentFile);
    if (!documentFile->mapped() && decoded->documentFile->size > 0) {
      return exitWith(PrintWorkerExit::badInvocation);
    }
    decoded->document = documentFile->bytes();
  }
  MappedJob& mapped = documentFile ? *documentFile : header;
  const WorkerJob job = std::move(decoded->job);
  const TestFault fault = testFault(job.title);
  if (fault == TestFault::abort) std::abort();
  const auto created = [&reports](int jobId) { reports.report("job", jobId); };
  if (job.raw && !job.options.pageRanges.empty()) return exitWith(PrintWorkerExit::badInvocation);

  // Bytes that came as they are go to CUPS from the mapping: nothing to read in them (only
  // their first bytes, to see whether a raster printer needs them rendered).
  if (job.raw && !job.base64 && !needsRaster(job, decoded->document)) {
    if (fault == TestFault::hang) hang();
    CupsPrintInfo info(job.queue);
    std::string withPulse;
    std::string_view bytes = decoded->document;
    if (job.options.kickDrawer) {
      withPulse.assign(bytes).append(RasterEncoder::escposKickDrawer());
      bytes = withPulse;
    }
    return exitWith(info.submitRawJob(job.title, bytes, job.options, created)
                        ? PrintWorkerExit::printed
                        : PrintWorkerExit::notPrinted);
  }

  std::optional<MappedJob> laidOut;
  int pages = 0;
  const PrintWorkerExit status =
      runLayoutStep(job, decoded->document, arguments, fault, renderer, laidOut, pages);
  mapped.release();
  if (status != PrintWorkerExit::printed) return exitWith(status);
  CupsPrintInfo info(job.queue);
  if (job.raw) {
    if (pages > 0) reports.report("pages", pages);
    return exitWith(info.submitRawJob(job.title, laidOut->bytes(), job.options, created)
                        ? PrintWorkerExit::printed
                        : PrintWorkerExit::notPrinted);
  }
  reports.report("pages", pages);
  return exitWith(info.submitPdfJob(job.title, laidOut->bytes(), PdfLayout::sheetSize(job.sheet),
                                    job.options, created)
                      ? PrintWorkerExit::printed
                      : PrintWorkerExit::notPrinted);
}

// The most pixels one rendered page of a raster job may have (576 dots wide: 15 m of receipt
// at 203 dpi).
constexpr std::uint64_t kMaxRasterPixels = ImageDocument::kMaxPixels;

// An image's bytes replaced by a one-page PDF showing it; a PDF or anything else left as it is
// for the PDF reader to judge.
PrintWorkerExit imageAsPdf(std::string& bytes) {
  if (ImageDocument::detect(bytes) == ImageDocument::Kind::none) return PrintWorkerExit::printed;
  ImageDocument::Refusal refusal = ImageDocument::Refusal::unreadable;
  std::optional<std::string> pdf = ImageDocument::toPdf(bytes, refusal);
  if (!pdf) {
    return refusal == ImageDocument::Refusal::overLimit ? PrintWorkerExit::imageTooLarge
                                                        : PrintWorkerExit::notAPrintableDocument;
  }
  bytes = std::move(*pdf);
  return PrintWorkerExit::printed;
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

// Enters the sandbox in a forked process and says what it got, and how long forking and
// entering took.
int probeSandbox() {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return exitWith(PrintWorkerExit::badInvocation);
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return exitWith(PrintWorkerExit::badInvocation);
  if (child == 0) {
    // As for a raster job, which may read the system's fonts where Landlock confines it.
    const std::optional<WorkerSandbox::Protections> protections =
        WorkerSandbox::enter({channel[1]}, {"/usr/share/fonts"});
    std::string text = protections ? WorkerSandbox::describe(*protections) : "refused";
    if (protections && !protections->confinedReads) {
      text += "; no Landlock: a document whose fonts are not embedded fails on raster printers";
    }
    writeAll(channel[1], text);
    ::_exit(exitWith(protections ? PrintWorkerExit::printed : PrintWorkerExit::noSandbox));
  }
  ::close(channel[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  std::string text;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::printf("sandbox: %s (%.2f ms to fork, enter and end)\n",
              text.empty() ? "killed" : text.c_str(), took.count());
  return WIFEXITED(status) ? WEXITSTATUS(status) : exitWith(PrintWorkerExit::noSandbox);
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
  if (job.options.images) {
    if (const PrintWorkerExit status = imageAsPdf(bytes); status != PrintWorkerExit::printed)
      return status;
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

bool needsRaster(const WorkerJob& job, std::string_view bytes) {
  return job.raster &&
         (bytes.starts_with("%PDF-") ||
          (job.options.images && ImageDocument::detect(bytes) != ImageDocument::Kind::none));
}

PrintWorkerExit rawWorkerDocument(std::string_view document, const WorkerJob& job,
                                  PageRenderer* renderer, std::string& output, int* pages) {
  std::string bytes;
  if (job.base64) {
    std::optional<std::string> decoded = decodeStrictBase64(document);
    if (!decoded) return PrintWorkerExit::notBase64;
    bytes = std::move(*decoded);
  } else {
    bytes.assign(document);
  }
  const bool escpos = job.raster && job.raster->language == RasterSettings::Language::escpos;
  if (!needsRaster(job, bytes)) {
    output = std::move(bytes);
  } else {
    const RasterSettings& raster = *job.raster;
    if (renderer == nullptr) return PrintWorkerExit::notPrinted;
    if (const PrintWorkerExit status = imageAsPdf(bytes); status != PrintWorkerExit::printed)
      return status;
    // The same checks as a PDF laid out for paper: the page tree, its count, its images.
    PDFDocument::Refusal refusal = PDFDocument::Refusal::unreadable;
    const std::optional<PDFDocument> pdf = PDFDocument::open(bytes, job.maxPages, refusal);
    if (!pdf) return refusalExit(refusal);
    output = escpos ? RasterEncoder::escposBegin() : std::string();
    const PageRenderer::Result result =
        renderer->render(bytes, raster.widthDots, kMaxRasterPixels, [&](const GrayPage& page) {
          const MonoRaster mono = MonoRaster::fromGray(page.pixels, page.width, page.height,
                                                       page.stride, raster.dither);
          output += escpos ? RasterEncoder::escposPage(mono) : RasterEncoder::zplLabel(mono);
        });
    if (result == PageRenderer::Result::tooLarge) return PrintWorkerExit::imageTooLarge;
    if (result != PageRenderer::Result::rendered) return PrintWorkerExit::notAPrintableDocument;
    if (escpos && raster.cut) output += RasterEncoder::escposCut();
    if (pages != nullptr) *pages = pdf->pageCount();
  }
  if (job.options.kickDrawer) output.append(RasterEncoder::escposKickDrawer());
  return PrintWorkerExit::printed;
}

int runPrintWorker(int argc, char** argv, PageRenderer* renderer) {
  if (argc == 2 && std::string_view(argv[1]) == "--probe-sandbox") return probeSandbox();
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
    if (!sealed(kJobFd)) return exitWith(PrintWorkerExit::badInvocation);
    MappedJob mapped;
    return printJob(mapped, reports, *arguments, renderer);
  } catch (const std::bad_alloc&) {
    return exitWith(PrintWorkerExit::outOfMemory);
  } catch (const std::exception&) {
    return exitWith(PrintWorkerExit::notPrinted);
  }
}

}  // namespace printagent
