// SPDX-License-Identifier: Apache-2.0
#include "printing/jobs/JobHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/CanonicalText.h"
#include "settings/JsonFileUserDefaults.h"

namespace printagent {

namespace {

// Keeps a bounded list of finished jobs in memory, mirrors it to a JSON file and tells observers
// of additions. record() appends under mutex_ and raises recorded_; writeLoop(), on its own
// thread, copies the list, writes it unlocked and then raises saved_ to the count it had copied,
// which is what flush() waits for. Observers sit in a separate shared list with its own mutex and
// are called with neither that list nor the records locked.
constexpr int kVersion = 1;

nlohmann::json toJson(const JobRecord& record) {
  return nlohmann::json{{"time", record.time},   {"type", record.type},
                        {"title", record.title}, {"pages", record.pages},
                        {"state", record.state}, {"reason", record.reason}};
}

// Texts that are not valid UTF-8 (a reason from the printing system, say) are written with
// replacement characters rather than not at all.
std::string dump(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A missing or non-text member reads as empty, so a damaged record loses one field and not the
// whole list.
std::string textMember(const nlohmann::json& job, const char* key) {
  const auto found = job.find(key);
  return found != job.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing, fractional or out-of-range number reads as 0. Parsed non-negative integers are stored
// unsigned, so the two kinds are range-checked apart: 3000000000 as an int gives 0, not a wrapped
// negative.
template <typename T>
T integerMember(const nlohmann::json& job, const char* key) {
  const auto found = job.find(key);
  if (found == job.end() || !found->is_number_integer()) return 0;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
               ? static_cast<T>(value)
               : 0;
  }
  const auto value = found->get<std::int64_t>();
  return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max()
             ? static_cast<T>(value)
             : 0;
}

// The file's text, or nothing when it cannot be read or is larger than the limit.
std::optional<std::string> readBounded(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Checked before appending, so the text never grows past the limit even if the file does while
    // it is read. End of file (n == 0) returns the text, an error or an overrun nothing.
    if (n <= 0 || text.size() + static_cast<std::size_t>(n) > JobHistory::kMaxFileSize) {
      ::close(fd);
      if (n == 0) return text;
      return std::nullopt;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// The least time between two writes of the file: a burst of endings becomes one write.
constexpr auto kWritePause = std::chrono::milliseconds(100);

// The folder is made first (0700), then the file replaced whole.
bool replaceFile(const std::string& file, const std::string& text) {
  const std::filesystem::path path(file);
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  return JsonFileUserDefaults::makeFolders(folder) &&
         JsonFileUserDefaults::replaceFileAtomically(path, text);
}

}  // namespace

// One observer: `active` turns false under `mutex` when its token goes, so no call starts
// after that and a call in progress finishes first. Recursive, so that `changed` may drop its
// own token.
struct JobHistory::Observer {
  std::recursive_mutex mutex;
  bool active = true;
  std::function<void()> changed;
};

struct JobHistory::Observers {
  std::mutex mutex;
  std::vector<std::shared_ptr<Observer>> list;
};

JobHistory::JobHistory(std::string file)
    : file_(std::move(file)), observers_(std::make_shared<Observers>()) {
  // Without a file there is no thread; flush() and the destructor recognise this by writer_ not
  // being joinable.
  if (file_.empty()) return;
  std::vector<JobRecord> stored = readFile(file_);
  records_.assign(std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
  // Started once records_ is filled, since the thread reads it. Loaded records do not count in
  // recorded_, so loading alone causes no write.
  writer_ = std::thread([this] { writeLoop(); });
}

JobHistory::~JobHistory() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void JobHistory::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || saved_ < recorded_; });
    if (saved_ == recorded_) return;  // stopping, and everything is saved
    // Taken under the same lock as the copy. If a sixth record arrives while five are being
    // written, saved_ becomes 5 against a recorded_ of 6 and the loop writes again.
    const std::uint64_t upTo = recorded_;
    nlohmann::json jobs = nlohmann::json::array();
    for (const auto& kept : records_) jobs.push_back(toJson(kept));
    lock.unlock();
    // Written and synced outside the lock: recording and reading never wait for the disk.
    replaceFile(file_,
                dump(nlohmann::json{{"version", kVersion}, {"jobs", std::move(jobs)}}) + "\n");
    lock.lock();
    // Raised even when the save failed; otherwise flush() and the destructor would wait for good
    // on a disk that cannot be written. The next record's write carries the whole list again.
    saved_ = upTo;
    changed_.notify_all();
    if (!stopping_) changed_.wait_for(lock, kWritePause, [this] { return stopping_; });
  }
}

void JobHistory::flush() {
  std::unique_lock lock(mutex_);
  // With no writer nothing would raise saved_, and the wait would not end.
  if (!writer_.joinable()) return;
  const std::uint64_t upTo = recorded_;
  changed_.wait(lock, [&] { return saved_ >= upTo; });
}

void JobHistory::record(JobRecord record) {
  cutText(record.type, kMaxTextSize);
  cutText(record.title, kMaxTextSize);
  cutText(record.state, kMaxTextSize);
  cutText(record.reason, kMaxTextSize);
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    while (records_.size() > kCapacity) records_.pop_front();
    ++recorded_;
  }
  // The writer and flush() callers wait on the same condition variable, so waking just one could
  // wake the wrong one.
  changed_.notify_all();
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(observers_->mutex);
    // Copied so that no callback runs under the list's mutex; a callback may then subscribe
    // another observer or drop its own token.
    observers = observers_->list;
  }
  for (const auto& observer : observers) {
    std::lock_guard lock(observer->mutex);
    if (observer->active) observer->changed();
  }
}

std::vector<JobRecord> JobHistory::recent() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

std::shared_ptr<void> JobHistory::observe(std::function<void()> changed) {
  auto observer = std::make_shared<Observer>();
  observer->changed = std::move(changed);
  {
    std::lock_guard lock(observers_->mutex);
    observers_->list.push_back(observer);
  }
  // The token may outlive the history: it holds the list weakly.
  auto cancel = [weakList = std::weak_ptr<Observers>(observers_), observer](void*) {
    {
      // Waits for a call in progress on another thread. An observer already copied by record() is
      // then skipped because `active` is false.
      std::lock_guard lock(observer->mutex);
      observer->active = false;
    }
    if (auto list = weakList.lock()) {
      std::lock_guard lock(list->mutex);
      std::erase(list->list, observer);
    }
  };
  // The pointer is a mere handle: the deleter cancels, and the observer it captured is what keeps
  // the object alive.
  return std::shared_ptr<void>(static_cast<void*>(observer.get()), std::move(cancel));
}

std::vector<JobRecord> JobHistory::readFile(const std::string& file) {
  const std::optional<std::string> text = readBounded(file);
  if (!text) return {};
  const auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse yields a discarded value, which is no object, so it ends here too.
  if (!parsed.is_object()) return {};
  const auto version = parsed.find("version");
  const auto jobs = parsed.find("jobs");
  if (version == parsed.end() || *version != kVersion || jobs == parsed.end() ||
      !jobs->is_array()) {
    return {};
  }
  std::vector<JobRecord> records;
  for (const auto& job : *jobs) {
    if (!job.is_object()) continue;
    JobRecord record;
    record.time = integerMember<std::int64_t>(job, "time");
    record.type = textMember(job, "type");
    record.title = textMember(job, "title");
    record.pages = integerMember<int>(job, "pages");
    record.state = textMember(job, "state");
    record.reason = textMember(job, "reason");
    records.push_back(std::move(record));
  }
  if (records.size() > kCapacity) {
    // The newest are at the end, so the surplus goes from the front: 205 stored records lose the
    // first 5.
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kCapacity));
  }
  return records;
}

std::string JobHistory::fileBeside(const std::string& settingsFile) {
  const std::filesystem::path settings(settingsFile);
  return (settings.parent_path() / "recent-jobs.json").string();
}

std::string JobHistory::toJsonArray(const std::vector<JobRecord>& records) {
  nlohmann::json jobs = nlohmann::json::array();
  for (const auto& record : records) jobs.push_back(toJson(record));
  return dump(jobs);
}

}  // namespace printagent
