// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintWorker.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Base64.h"
#include "printing/CupsPrintInfo.h"
#include "printing/PDFDocument.h"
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

// The whole job file, mapped read-only.
class MappedJob {
 public:
  MappedJob() {
    struct stat status {};
    if (::fstat(kJobFd, &status) != 0 || status.st_size <= 0) return;
    size_ = static_cast<std::size_t>(status.st_size);
    void* address = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, kJobFd, 0);
    ::close(kJobFd);
    if (address != MAP_FAILED) data_ = static_cast<const char*>(address);
  }
  ~MappedJob() { release(); }
  MappedJob(const MappedJob&) = delete;
  MappedJob& operator=(const MappedJob&) = delete;

  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : ""; }
  void release() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    data_ = nullptr;
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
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

int printJob(MappedJob& mapped) {
  std::optional<DecodedWorkerJob> decoded = decodeWorkerJob(mapped.bytes());
  if (!decoded) return exitWith(PrintWorkerExit::badInvocation);
  const WorkerJob job = std::move(decoded->job);
  injectTestFault(job.title);

  std::string laidOut;
  const PrintWorkerExit status = layOutWorkerDocument(decoded->document, job, laidOut);
  mapped.release();
  if (status != PrintWorkerExit::printed) return exitWith(status);
  CupsPrintInfo info(job.queue);
  return exitWith(info.submitPdfJob(job.title, laidOut, PdfLayout::sheetSize(job.sheet))
                      ? PrintWorkerExit::printed
                      : PrintWorkerExit::notPrinted);
}

}  // namespace

PrintWorkerExit layOutWorkerDocument(std::string_view base64, const WorkerJob& job,
                                     std::string& laidOut) {
  std::optional<std::string> bytes = decodeStrictBase64(base64);
  if (!bytes) return PrintWorkerExit::notBase64;
  const std::optional<PDFDocument> document = PDFDocument::open(std::move(*bytes), job.maxPages);
  if (!document) return PrintWorkerExit::notAPrintableDocument;
  std::optional<std::string> pdf = PdfLayout::layOut(*document, job.sheet);
  if (!pdf) return PrintWorkerExit::notPrinted;
  laidOut = std::move(*pdf);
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
  try {
    MappedJob mapped;
    return printJob(mapped);
  } catch (const std::exception&) {
    return exitWith(PrintWorkerExit::notPrinted);  // out of memory under the limit, say
  }
}

}  // namespace printagent
