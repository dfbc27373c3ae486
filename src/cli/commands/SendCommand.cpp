// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/SendCommand.h"

#include "printing/pdf/ImageDocument.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/OptionValues.h"
#include "cli/WebSocketJobClient.h"
#include "platform/Base64.h"
#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

namespace printagent {

namespace {

// Long enough for a 100 MiB document on a slow machine.
constexpr std::chrono::seconds kExchangeTimeout{120};

// Returns the bytes unchanged, or nothing when the file cannot be opened. An empty file gives an
// empty string, which the caller can tell from a failure.
std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A job event as a line for people: "queued: CUPS job 12", "failed: The printer is stopped".
std::string describeEvent(const nlohmann::json& event) {
  const std::string state = event.value("state", "");
  std::string line = state == "laidOut" ? "laid out" : state;
  if (state == "laidOut" && event.contains("pages")) {
    line += ": " + std::to_string(event["pages"].get<int>()) + " pages";
  } else if (state == "queued" && event.contains("cupsJobId")) {
    line += ": CUPS job " + std::to_string(event["cupsJobId"].get<int>());
  }
  if (event.contains("message") && event["message"].is_string()) {
    // The first detail follows a colon, a later one a comma: with the message "held", a queued
    // event for job 12 reads "queued: CUPS job 12, held", and a failed one "failed: held".
    line +=
        (line.find(':') == std::string::npos ? ": " : ", ") + event["message"].get<std::string>();
  }
  return line;
}

// The job through the job endpoint: sent as bytes with its options, then followed until it is
// accepted (or, with --wait, until it ends).
int followJob(const SendCommand::Delivery& delivery, std::uint16_t port, const std::string& type,
              const std::string& url, std::string_view document, std::FILE* out, std::FILE* err) {
  // The fixed id is enough because this conversation submits a single job; `received` matches
  // events against it. "binary" announces that the document comes as a message of its own.
  nlohmann::json submit{
      {"op", "submit"}, {"id", "send"}, {"type", type}, {"url", url}, {"binary", true}};
  if (delivery.copies) submit["copies"] = *delivery.copies;
  if (delivery.sides) submit["sides"] = *delivery.sides;
  std::vector<WebSocketJobClient::Outgoing> messages;
  try {
    // dump() throws on text that is not valid UTF-8, which arguments and file names may be.
    // Serializing here ends with status 2 before any connection is made.
    messages.push_back({submit.dump(), false});
  } catch (const nlohmann::json::exception&) {
    std::fputs("print-agent: --type and --url must be UTF-8 text\n", err);
    return 2;
  }
  // Sent after the submit message and marked binary (the true), so the document needs no Base64 on
  // this path.
  messages.push_back({std::string(document), true});
  // Stays 1 unless an accepted or completed event changes it, so an error event and the
  // unsuccessful end states need no assignment.
  int status = 1;
  // Handles one incoming message: true ends the conversation, false keeps listening. It writes
  // `status` by reference.
  const auto received = [&](const std::string& text) {
    // Text that is not JSON parses to a discarded value instead of throwing; that is no object, so
    // the message is skipped.
    const auto event = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!event.is_object()) return false;
    if (event.value("event", "") == "error") {
      std::fprintf(err, "print-agent: %s\n", event.value("message", "").c_str());
      return true;
    }
    if (event.value("event", "") != "job" || event.value("id", "") != "send") return false;
    const std::string state = event.value("state", "");
    std::fprintf(out, "%s\n", describeEvent(event).c_str());
    // Output to a pipe or file is buffered in blocks; without the flush, a script following a job
    // with --wait would see the steps late.
    std::fflush(out);
    // With --wait, acceptance is only one step and the job is followed further.
    if (state == "accepted" && !delivery.wait) {
      status = 0;
      return true;
    }
    if (state == "completed") status = 0;
    // The end states count without --wait too, so a job that is refused instead of accepted still
    // ends the conversation.
    return state == "completed" || state == "failed" || state == "canceled" || state == "expired" ||
           state == "refused";
  };
  // Followed to its end, a job may wait at a stopped printer for as long as it takes.
  const std::chrono::milliseconds timeout =
      delivery.wait ? std::chrono::hours(24 * 7) : std::chrono::milliseconds(kExchangeTimeout);
  const auto result = WebSocketJobClient::converse(
      delivery.host, port, "/jobs", std::move(messages), delivery.origin, timeout, received);
  using Outcome = WebSocketJobClient::Result::Outcome;
  // Only a replied conversation gives `status` a meaning; the other outcomes below choose their
  // own exit status.
  if (result.outcome == Outcome::replied) return status;
  if (result.outcome == Outcome::refused) {
    std::fputs(
        "print-agent: refused: the agent does not allow this web site (see print-agent "
        "access)\n",
        err);
    return 1;
  }
  std::fprintf(err, "print-agent: %s\n", result.text.c_str());
  // Status 3 is kept for an agent that cannot be reached, so that scripts can tell it from a job
  // that failed.
  return result.outcome == Outcome::unreachable ? 3 : 1;
}

}  // namespace

std::vector<std::string_view> SendCommand::synopsis() const {
  return {
      "send --type TYPE [--url URL] [--origin ORIGIN] [--host HOST]\n"
      "[--port PORT] [--wait] [--copies N] [--sides SIDES]\n"
      "[--settings FILE] FILE"};
}

std::string_view SendCommand::description() const {
  return "send FILE.pdf as one job of TYPE to the agent (default\n"
         "127.0.0.1, the port in the settings) and print its reply;\n"
         "--origin sends the job as a page of that web site would;\n"
         "exit status 0 for \"Success\", 1 for a refusal or failure\n"
         "(also when the agent does not allow the origin), 3 when no\n"
         "agent answers; FILE is a PDF, or the printer's own language\n"
         "for a raw printer. --wait follows the job to its end at the\n"
         "printer and prints each step (exit 0 completed, 1 failed,\n"
         "canceled or expired); --copies N (1-999) and --sides\n"
         "(one-sided, two-sided-long-edge, two-sided-short-edge) are\n"
         "checked against what the printer supports";
}

// The parser's actions write into `delivery` while the arguments are parsed, so it must outlive
// the parsing; callers pass a member of the command.
void SendCommand::declareDelivery(ArgumentParser& parser, Delivery& delivery) {
  parser.value("--host", ArgumentParser::store(delivery.host));
  parser.value("--port", ArgumentParser::convert(delivery.port, OptionValues::port,
                                                 "a port number from 1 to 65535"));
  parser.value("--origin", ArgumentParser::convert(delivery.origin, OptionValues::pageOrigin,
                                                   "a web site origin such as "
                                                   "https://shop.example.com"));
}

void SendCommand::declare(ArgumentParser& parser) {
  using Result = ArgumentParser::Result;
  parser.value("--type", ArgumentParser::store(type_));
  // An empty --url is accepted and still counts as given, so run() sends it as it is and does not
  // fall back to the file's name.
  parser.value("--url", ArgumentParser::store(url_), ArgumentParser::Empty::allowed);
  declareDelivery(parser, delivery_);
  parser.flag("--wait", ArgumentParser::set(delivery_.wait));
  parser.value("--copies", [this](std::string_view name, const std::string& value) -> Result {
    const auto copies = OptionValues::count(value);
    // The limit is tested before the cast to int below, so a huge number is refused rather than
    // narrowed to a wrong one.
    if (!copies || *copies > 999)
      return ArgumentParser::unusable(name, "a whole number from 1 to 999", value);
    delivery_.copies = static_cast<int>(*copies);
    return std::nullopt;
  });
  parser.value("--sides", [this](std::string_view name, const std::string& value) -> Result {
    // The comparison is exact, including case, and the value goes into the job unchanged.
    if (value != "one-sided" && value != "two-sided-long-edge" && value != "two-sided-short-edge") {
      return ArgumentParser::unusable(
          name, "one-sided, two-sided-long-edge or two-sided-short-edge", value);
    }
    delivery_.sides = value;
    return std::nullopt;
  });
  parser.arguments(1, ArgumentParser::store(file_));
}

ArgumentParser::Result SendCommand::check() {
  if (type_.empty()) return "--type is required";
  // run() dereferences file_ without a test of its own and relies on this check having passed.
  if (!file_) return "send needs the PDF FILE";
  return std::nullopt;
}

// Settles the port and then the file before connecting, so a mistake in either returns 2 with
// nothing sent.
int SendCommand::run(std::FILE* out, std::FILE* err) {
  const auto port = agentPort(delivery_, settingsFile(), err);
  if (!port) return 2;
  const std::filesystem::path& file = *file_;

  std::error_code error;
  // On Linux a directory can be opened for reading and fails only when read, so it is ruled out
  // first. With the error_code overload a missing file gives false here and is reported as
  // unreadable below.
  if (std::filesystem::is_directory(file, error)) {
    std::fprintf(err, "print-agent: %s is a folder\n", file.c_str());
    return 2;
  }
  const auto bytes = readFile(file);
  if (!bytes) {
    std::fprintf(err, "print-agent: cannot read %s\n", file.c_str());
    return 2;
  }
  // The default title is the last part of the path only: /tmp/out/label.pdf is sent as
  // "label.pdf".
  return sendJob(delivery_, *port, type_, url_.value_or(file.filename().string()), *bytes, out,
                 err);
}

// A given --port wins without the settings file being opened, so a bad stored port does not matter
// then.
std::optional<std::uint16_t> SendCommand::agentPort(
    const Delivery& delivery, const std::optional<std::filesystem::path>& settingsFile,
    std::FILE* err) {
  if (delivery.port) return *delivery.port;
  const JsonFileUserDefaults defaults(settingsFile.value_or(JsonFileUserDefaults::defaultPath()));
  const std::int64_t stored = readServerPort(defaults);
  // The range is tested on the 64-bit value, before narrowing: 65537 cast to 16 bits would
  // silently become port 1.
  if (stored < 1 || stored > 65535) {
    std::fprintf(err, "print-agent: the settings hold port %lld; give --port\n",
                 static_cast<long long>(stored));
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(stored);
}

// Picks the route by what the job needs: following, options or image content go through
// followJob(); anything else is one JSON message answered by one reply. Callers get the same exit
// statuses either way.
int SendCommand::sendJob(const Delivery& delivery, std::uint16_t port, const std::string& type,
                         const std::string& url, std::string_view document, std::FILE* out,
                         std::FILE* err) {
  // Images print through the job endpoint only.
  if (delivery.wait || delivery.copies || delivery.sides ||
      ImageDocument::detect(document) != ImageDocument::Kind::none) {
    return followJob(delivery, port, type, url, document, out, err);
  }
  std::string message;
  try {
    // JSON strings hold text, not arbitrary bytes, so the document travels as Base64, which grows
    // it by a third: 3 MB become 4 MB. Only `type` and `url` can then make dump() throw.
    message = nlohmann::json{{"type", type}, {"url", url}, {"fileContent", encodeBase64(document)}}
                  .dump();
  } catch (const nlohmann::json::exception&) {
    std::fputs("print-agent: --type and --url must be UTF-8 text\n", err);
    return 2;
  }
  const auto result = WebSocketJobClient::exchange(delivery.host, port, std::move(message),
                                                   delivery.origin, kExchangeTimeout);
  using Outcome = WebSocketJobClient::Result::Outcome;
  if (result.outcome == Outcome::refused) {
    // The advice differs: a refused origin has to be allowed at the agent, while a job sent
    // without one may only need --origin.
    if (delivery.origin) {
      std::fprintf(err,
                   "print-agent: refused: the agent does not allow web pages from %s (see "
                   "print-agent access)\n",
                   delivery.origin->c_str());
    } else {
      std::fputs(
          "print-agent: refused: the agent lets only its allowed web sites print; give one "
          "with --origin (see print-agent access)\n",
          err);
    }
    return 1;
  }
  if (result.outcome != Outcome::replied) {
    std::fprintf(err, "print-agent: %s\n", result.text.c_str());
    return result.outcome == Outcome::unreachable ? 3 : 1;
  }
  std::fprintf(out, "%s\n", result.text.c_str());
  // The reply has already been printed as received; parsing serves the exit status alone, and a
  // reply that is not JSON gives 1.
  const auto reply = nlohmann::json::parse(result.text, nullptr, /*allow_exceptions=*/false);
  // The tests build on each other: indexing a const object by a missing key is undefined, so
  // contains() comes first, and the integer test keeps a status of 0.0 or "0" from counting as
  // success.
  const bool success = reply.is_object() && reply.contains("status") &&
                       reply["status"].is_number_integer() && reply["status"] == 0;
  return success ? 0 : 1;
}

}  // namespace printagent
