// SPDX-License-Identifier: Apache-2.0
#include "crash/SentryCrashReporter.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/AlternateSignalStack.h"
#include "platform/HttpClient.h"

namespace printagent {

namespace {

// Reports errors and crashes to Sentry without holding up the caller: captureError() queues
// envelopes, and one worker thread in run() posts them. A crash cannot take that path, so the
// signal handler writes an event file from text prepared by start(), and a later start queues that
// file. mutex_ guards the queue and the stopping_ and sending_ flags; wake_ rouses the worker and
// idle_ serves flush(). The handler's state is the global crashState, so only one reporter at a
// time should catch signals.
constexpr std::array kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE};

// Where the fatal-signal handler stands. Several threads can fault at once: the first takes
// the report from `armed` to `writing`; the others wait until it is written.
enum Arming : int { disarmed, armed, writing, written };

// Everything the fatal-signal handler touches, prepared by start(): the handler only formats
// integers into its own buffers and calls open/write/close/nanosleep/sigaction/raise.
struct CrashState {
  char path[4096] = {};
  char prefix[2048] = {};
  std::size_t prefixLength = 0;
  std::atomic<int> arming{disarmed};
  // The actions found at installation, in the order of kFatalSignals; the destructor puts them
  // back by the same index.
  struct sigaction previous[kFatalSignals.size()] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
CrashState crashState;
// Static because the kernel keeps the address for as long as the stack is registered.
alignas(16) char alternateStack[64 * 1024];

// Returns literals only: the handler may not allocate, and strsignal() is not async-signal-safe.
const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    default:
      return "signal";
  }
}

// write() may take only part of the data, so it repeats with the rest. On an error it gives up;
// the torn file is then removed by sendPendingCrashReports().
void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written <= 0) return;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

void writeText(int fd, const char* text) {
  writeAll(fd, text, std::strlen(text));
}

// Stands in for snprintf(), which is not async-signal-safe. Digits fill the buffer from its end:
// 11 puts a 1 at index 23 and another at 22, and two bytes are written. 24 bytes hold any 64-bit
// value with its sign.
void writeNumber(int fd, long long value) {
  char digits[24];
  std::size_t position = sizeof digits;
  const bool negative = value < 0;
  // Negated as unsigned, because the smallest long long has no positive counterpart and negating
  // it as signed would overflow.
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
  // The body runs once even for zero, which therefore prints as "0".
  do {
    digits[--position] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits[--position] = '-';
  writeAll(fd, digits + position, sizeof digits - position);
}

// Continues the JSON where crashState.prefix stops, inside the quotes of the exception type. For
// signal 11 on Linux it adds SIGSEGV and "Fatal signal 11", and then closes every open bracket, so
// a change to the prefix must keep the two in step.
void writeReport(int signal) {
  const int fd = open(crashState.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  writeAll(fd, crashState.prefix, crashState.prefixLength);
  writeText(fd, signalName(signal));
  writeText(fd, "\",\"value\":\"Fatal signal ");
  writeNumber(fd, signal);
  writeText(fd,
            "\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false}}]},\"timestamp\":");
  timespec now{};
  // clock_gettime() is async-signal-safe, so the time is written as seconds since the epoch and
  // not through isoTimestamp().
  clock_gettime(CLOCK_REALTIME, &now);
  writeNumber(fd, static_cast<long long>(now.tv_sec));
  writeText(fd, "}\n");
  close(fd);
}

void onFatalSignal(int signal) {
  int expected = armed;
  // One thread can win this exchange. For the others it stores the state it found in `expected`,
  // which is what the next branch tests.
  if (crashState.arming.compare_exchange_strong(expected, writing)) {
    writeReport(signal);
    crashState.arming.store(written);
  } else if (expected == writing) {
    // Another thread writes the report: the process ends once it is whole.
    const timespec pause{0, 1000000};
    while (crashState.arming.load() == writing) nanosleep(&pause, nullptr);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // The signal is blocked while its handler runs, so this one stays pending until the return and
  // then ends the process by the default action, with the usual exit status and core dump.
  raise(signal);
}

// Four chunks of eight hex digits make the 32 digits of an event id; `chunk` has a ninth byte for
// the terminator.
std::string newEventId() {
  std::random_device random;
  std::ostringstream id;
  for (int i = 0; i < 4; ++i) {
    char chunk[9];
    std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(random()));
    id << chunk;
  }
  return id.str();
}

std::string isoTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r() fills a local struct; gmtime() shares a static one, and both the worker and callers
  // of captureError() come here.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

SentryCrashReporter::SentryCrashReporter(Options options) : options_(std::move(options)) {}

// Stops the worker before touching the handlers. Reports still queued are dropped, though crash
// files among them stay on disk for a later start.
SentryCrashReporter::~SentryCrashReporter() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (handlersInstalled_) {
    // Disarmed first, so a signal that arrives while the old actions are being restored writes no
    // report.
    crashState.arming.store(disarmed);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
      sigaction(kFatalSignals[i], &crashState.previous[i], nullptr);
    }
  }
}

std::filesystem::path SentryCrashReporter::defaultCrashDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored, as the XDG specification asks, and HOME is used instead.
  if (state != nullptr && state[0] == '/') {
    return std::filesystem::path(state) / "print-agent" / "crashes";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "state" /
         "print-agent" / "crashes";
}

void SentryCrashReporter::start(const std::string& dsn) {
  if (dsn_) return;
  dsn_ = SentryDsn::parse(dsn);
  // An unusable DSN leaves dsn_ empty: no thread starts, no handler is installed and
  // captureError() returns at once.
  if (!dsn_) return;
  crashDirectory_ =
      options_.crashDirectory.empty() ? defaultCrashDirectory() : options_.crashDirectory;
  // Started only after dsn_ and crashDirectory_ are set, since run() dereferences dsn_ without a
  // lock or a test.
  thread_ = std::thread([this] { run(); });
  sendPendingCrashReports();
  if (options_.catchFatalSignals) installSignalHandlers();
}

void SentryCrashReporter::captureError(const std::string& message) {
  if (!dsn_) return;
  const std::string eventId = newEventId();
  const nlohmann::json event = {
      {"event_id", eventId},
      {"timestamp", isoTimestamp()},
      {"platform", "native"},
      {"level", "error"},
      {"logger", "print-agent"},
      {"release", "print-agent@" + options_.version},
      {"message", {{"formatted", message}}},
  };
  // Invalid UTF-8 in the message is replaced instead of making dump() throw. When the queue is
  // full the error is dropped, since the result is not looked at.
  enqueue(
      {envelopeFor(eventId, event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
       {}});
}

// An envelope is three lines: its header, the item's header and the event. The length counts the
// event's bytes without the closing newline.
std::string SentryCrashReporter::envelopeFor(const std::string& eventId,
                                             const std::string& event) const {
  const nlohmann::json header = {{"event_id", eventId}, {"sent_at", isoTimestamp()}};
  const nlohmann::json item = {{"type", "event"}, {"length", event.size()}};
  return header.dump() + "\n" + item.dump() + "\n" + event + "\n";
}

// Never waits for room: returns false when the queue is full or the reporter is stopping, and the
// report is then not kept.
bool SentryCrashReporter::enqueue(Report report) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= options_.queueLimit) return false;
    queue_.push_back(std::move(report));
  }
  wake_.notify_all();
  return true;
}

void SentryCrashReporter::sendPendingCrashReports() {
  std::error_code error;
  // With an error code, a directory that does not exist yet gives an empty iteration instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(crashDirectory_, error)) {
    if (!entry.is_regular_file(error) || entry.path().extension() != ".json") continue;
    std::ifstream stream(entry.path(), std::ios::binary);
    const nlohmann::json event = nlohmann::json::parse(stream, nullptr, false);
    if (!event.is_object() || !event.contains("event_id") || !event["event_id"].is_string()) {
      std::filesystem::remove(entry.path(), error);  // a torn write: nothing worth sending
      continue;
    }
    // Reports beyond the queue's room wait for the next start.
    if (!enqueue({envelopeFor(event["event_id"].get<std::string>(), event.dump()), entry.path()})) {
      break;
    }
  }
}

void SentryCrashReporter::installSignalHandlers() {
  std::error_code error;
  // Created now because the handler only opens a file and would fail without its folder.
  std::filesystem::create_directories(crashDirectory_, error);
  // Chosen in advance, as the handler cannot generate one. The time and process id in the file
  // name keep separate runs from overwriting each other's reports.
  const std::string eventId = newEventId();
  const std::string file = (crashDirectory_ / ("crash-" + std::to_string(std::time(nullptr)) + "-" +
                                               std::to_string(getpid()) + ".json"))
                               .string();
  // Held as a JSON value so that dump() below adds the quotes and escapes whatever the version
  // contains.
  const nlohmann::json release = "print-agent@" + options_.version;
  const std::string prefix = "{\"event_id\":\"" + eventId +
                             "\",\"level\":\"fatal\",\"platform\":\"native\",\"logger\":"
                             "\"print-agent\",\"release\":" +
                             release.dump() + ",\"exception\":{\"values\":[{\"type\":\"";
  // A text that does not fit is not cut short: no handler is installed, while captureError() goes
  // on working. A path of 4095 bytes is the longest that leaves room for its terminator.
  if (file.size() >= sizeof crashState.path || prefix.size() >= sizeof crashState.prefix) return;
  std::memcpy(crashState.path, file.c_str(), file.size() + 1);
  std::memcpy(crashState.prefix, prefix.data(), prefix.size());
  crashState.prefixLength = prefix.size();

  // A stack overflow leaves no stack for the handler: give this thread a spare one (the
  // threads the agent starts make their own, see AlternateSignalStack).
  stack_t spare{};
  spare.ss_sp = alternateStack;
  spare.ss_size = sizeof alternateStack;
  sigaltstack(&spare, nullptr);

  struct sigaction action {};
  action.sa_handler = &onFatalSignal;
  // Without SA_ONSTACK the handler would run on the overflowed stack and the spare one would go
  // unused.
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &action, &crashState.previous[i]);
  }
  // Armed last, when the path, the prefix and the previous actions are complete; a signal before
  // this point ends the process without a report.
  crashState.arming.store(armed);
  handlersInstalled_ = true;
}

void SentryCrashReporter::run() {
  const AlternateSignalStack signalStack;
  const std::string url = dsn_->envelopeUrl();
  const std::vector<std::string> headers = {
      "Content-Type: application/x-sentry-envelope",
      "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + dsn_->publicKey +
          ", sentry_client=print-agent/" + options_.version,
  };
  HttpClient::Options http;
  http.timeout = options_.requestTimeout;
  // Connecting may not take longer than the whole request is allowed to.
  http.connectTimeout = std::min(options_.requestTimeout, http.connectTimeout);
  http.protocols = dsn_->scheme;
  // Lets the destructor cut a request short. It takes mutex_, so post() must be called with the
  // mutex released.
  http.cancelled = [this] {
    std::lock_guard lock(mutex_);
    return stopping_;
  };
  for (;;) {
    Report report;
    {
      std::unique_lock lock(mutex_);
      // Cleared under the lock before waiting, so that flush() learns the last report is done.
      sending_ = false;
      idle_.notify_all();
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping comes before queued work, so the destructor waits for one request at most.
      if (stopping_) return;
      report = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop; otherwise flush() could find the queue empty while
      // this report is still unsent.
      sending_ = true;
    }
    const auto response = HttpClient::post(url, headers, report.envelope, http);
    // Any answer settles a crash file; without one it waits for the next start.
    if (response && !report.file.empty()) {
      std::error_code error;
      std::filesystem::remove(report.file, error);
    }
  }
}

// Waits until the queue is empty and no request is running, and returns false if the timeout comes
// first. True means each report was tried, not that it was delivered.
bool SentryCrashReporter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; });
}

}  // namespace printagent
