// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/JobsCommand.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "printing/jobs/JobHistory.h"
#include "settings/JsonFileUserDefaults.h"

namespace printagent {

namespace {

// Prints the job history kept beside a settings file, either as one JSON array or as tab-separated
// lines. run() picks the settings path, reads the records once, and hands them whole to
// JobHistory::toJsonArray or one at a time to describe(). describe() joins the time from
// localTime() with the record's texts, which pass through printable(); that in turn relies on
// sequenceLength() to tell valid UTF-8 from stray bytes. When the time cannot be broken down or
// formatted, the plain number of seconds takes its place.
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

// The length of the valid UTF-8 sequence at the start of `text` (2 to 4), or 0.
std::size_t sequenceLength(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // fail the range tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < text.size() && (byte(i) & 0xC0) == 0x80;
  };
  // Reads the first byte unchecked, so `text` must not be empty; printable() calls this only with
  // a byte left.
  const unsigned char lead = byte(0);
  // Leads 0xC0 and 0xC1 could only encode ASCII in two bytes, an overlong form, so the range
  // starts at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    // Refuses overlong forms (0xE0 before a byte under 0xA0) and the surrogates U+D800 to U+DFFF
    // (0xED before a byte over 0x9F).
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F)) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    // Refuses overlong forms again and, after 0xF4, code points above U+10FFFF.
    if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

// Texts come from web pages and printers: control characters (C0, DEL, C1) and bytes that are
// not UTF-8 are shown as escapes, so nothing in them can drive the user's terminal.
std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  char escape[8];
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      // Doubling a backslash keeps a literal \x1b in a title distinct from the escape written for
      // a real 0x1B byte.
      if (byte == '\\') shown += '\\';
      shown += text[i++];
      continue;
    }
    const std::size_t length = byte >= 0x80 ? sequenceLength(text.substr(i)) : 0;
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      shown += escape;
    } else if (length > 0) {
      shown.append(text, i, length);
    } else {
      // Tabs and newlines also end up here, as \x09 and \x0a, so a title cannot add a column or a
      // line to the output.
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
    // After an invalid byte only that byte is skipped, so decoding resumes at the next one: E2 41
    // gives \xe2 and then A.
    i += length > 0 ? length : 1;
  }
  return shown;
}

std::string describe(const JobRecord& record) {
  std::string line = localTime(record.time) + "\t" + printable(record.state) + "\t" +
                     printable(record.type) + "\t" +
                     (record.pages > 0 ? std::to_string(record.pages) : "-") + "\t" +
                     printable(record.title);
  if (!record.reason.empty()) line += ": " + printable(record.reason);
  return line;
}

}  // namespace

std::vector<std::string_view> JobsCommand::synopsis() const {
  return {"jobs [--json] [--settings FILE]"};
}

std::string_view JobsCommand::description() const {
  return "the recent jobs, newest first: when each ended, how (completed,\n"
         "failed, canceled, expired, refused), type, pages, title and why;\n"
         "--json prints them as a JSON array, oldest first";
}

void JobsCommand::declare(ArgumentParser& parser) {
  parser.flag("--json", ArgumentParser::set(json_));
}

int JobsCommand::run(std::FILE* out, std::FILE*) {
  const std::filesystem::path settings =
      settingsFile().value_or(JsonFileUserDefaults::defaultPath());
  const std::vector<JobRecord> records = JobHistory::readFile(JobHistory::fileBeside(settings));
  if (json_) {
    std::fprintf(out, "%s\n", JobHistory::toJsonArray(records).c_str());
    return 0;
  }
  if (records.empty()) std::fprintf(out, "No recent jobs.\n");
  // The records are held oldest first, so walking them backwards prints the newest first.
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    std::fprintf(out, "%s\n", describe(*record).c_str());
  }
  return 0;
}

}  // namespace printagent
