// SPDX-License-Identifier: Apache-2.0
#include "cli/JobsCommand.h"

#include <ctime>
#include <string>

#include "printing/JobHistory.h"
#include "settings/JsonFileUserDefaults.h"

namespace printagent {

namespace {

// Prints the job history kept beside the settings file, either as JSON or as one line of text per
// job. The settings path serves only to locate the history. Times are shown in the local zone,
// falling back to the plain number of seconds when they cannot be converted or formatted.
std::string localTime(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[64];
  if (::localtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::string describe(const JobRecord& record) {
  std::string line = localTime(record.time) + "\t" + record.state + "\t" + record.type + "\t" +
                     (record.pages > 0 ? std::to_string(record.pages) : "-") + "\t" + record.title;
  if (!record.reason.empty()) line += ": " + record.reason;
  return line;
}

}  // namespace

int JobsCommand::run(const CommandLine& options, std::FILE* out, std::FILE*) {
  const std::filesystem::path settings =
      options.settingsFile.value_or(JsonFileUserDefaults::defaultPath());
  const std::vector<JobRecord> records = JobHistory::readFile(JobHistory::fileBeside(settings));
  // Handled before the test for an empty history, so JSON output never contains the sentence meant
  // for people.
  if (options.json) {
    std::fprintf(out, "%s\n", JobHistory::toJsonArray(records).c_str());
    return 0;
  }
  if (records.empty()) std::fprintf(out, "No recent jobs.\n");
  // The records are stored oldest first, so walking them backwards puts the newest on top.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    std::fprintf(out, "%s\n", describe(*record).c_str());
  }
  return 0;
}

}  // namespace printagent
