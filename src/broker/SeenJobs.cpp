// SPDX-License-Identifier: Apache-2.0
#include "broker/SeenJobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

namespace printagent {

// Keeps each id's last event in memory and mirrors it to a log of JSON lines. Construction replays
// the log into the map and the age queue, then rewrites it, which also opens the handle later
// appends use. From then on, record updates memory first and then appends one line or rewrites the
// whole file, while lastEvent reads memory alone. Both take the mutex; append and rewrite do not
// lock, so record calls them with it held.
SeenJobs::SeenJobs(std::filesystem::path file, std::size_t capacity)
    : file_(std::move(file)), capacity_(std::max<std::size_t>(capacity, 1)) {
  std::ifstream in(file_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
      continue;  // a line cut short by a crash, or damage
    }
    const std::string id = entry[0].get<std::string>();
    // A repeated id takes the newer event but keeps its place in the queue, so age counts from its
    // first line.
    if (events_.find(id) == events_.end()) order_.push_back(id);
    events_[id] = entry[1].get<std::string>();
    ++lines_;
    while (order_.size() > capacity_) {
      events_.erase(order_.front());
      order_.pop_front();
    }
  }
  in.close();
  rewrite();
}

SeenJobs::~SeenJobs() {
  if (log_) std::fclose(log_);
}

std::optional<std::string> SeenJobs::lastEvent(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = events_.find(id);
  if (found == events_.end()) return std::nullopt;
  return found->second;
}

void SeenJobs::record(const std::string& id, const std::string& event) {
  std::lock_guard lock(mutex_);
  const auto found = events_.find(id);
  if (found == events_.end()) {
    order_.push_back(id);
    events_.emplace(id, event);
    while (order_.size() > capacity_) {
      events_.erase(order_.front());
      order_.pop_front();
    }
  } else {
    found->second = event;
  }
  // Memory already holds the new event, so a rewrite stores it without an append. With capacity 3,
  // a log of 6 lines shrinks to at most 3.
  if (lines_ >= 2 * capacity_) {
    rewrite();
  } else {
    append(id, event);
  }
}

void SeenJobs::append(const std::string& id, const std::string& event) {
  if (!log_) return;
  // JSON escapes line breaks, keeping an entry on one line; invalid UTF-8 is replaced instead of
  // throwing.
  const std::string line = nlohmann::json::array({id, event})
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                           "\n";
  std::fwrite(line.data(), 1, line.size(), log_);
  std::fflush(log_);
  ++lines_;
}

void SeenJobs::rewrite() {
  if (log_) {
    std::fclose(log_);
    log_ = nullptr;
  }
  const std::filesystem::path temporary = file_.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& id : order_) {
      out << nlohmann::json::array({id, events_[id]})
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          << '\n';
    }
    // Returning here leaves the old file untouched, since only the rename below replaces it.
    if (!out.flush()) return;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file_, error);
  if (error) return;
  ::chmod(file_.c_str(), 0600);
  lines_ = order_.size();
  log_ = std::fopen(file_.c_str(), "ab");
}

}  // namespace printagent
