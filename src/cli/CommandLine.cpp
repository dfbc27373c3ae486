// SPDX-License-Identifier: Apache-2.0
#include "cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "settings/SettingsStore.h"

namespace printagent {

namespace {

using Command = CommandLine::Command;

struct OptionRule {
  std::string_view name;
  bool takesValue;
  std::vector<Command> commands;
};

const std::vector<OptionRule>& optionRules() {
  static const std::vector<OptionRule> rules = {
      {"--help",
       false,
       {Command::agent, Command::printersList, Command::printersAdd, Command::printersRemove,
        Command::systemPrinters, Command::access, Command::limits, Command::send, Command::testPage,
        Command::browserPolicy, Command::jobs, Command::broker}},
      {"--settings",
       true,
       {Command::agent, Command::printersList, Command::printersAdd, Command::printersRemove,
        Command::systemPrinters, Command::access, Command::limits, Command::send, Command::testPage,
        Command::browserPolicy, Command::jobs, Command::broker}},
      {"--json", false, {Command::jobs}},
      {"--only-this-computer", false, {Command::access}},
      {"--all-interfaces", false, {Command::access}},
      {"--allowed-origins", true, {Command::access}},
      {"--max-pages", true, {Command::limits}},
      {"--allow", true, {Command::browserPolicy}},
      {"--remove", false, {Command::browserPolicy}},
      {"--policy-root", true, {Command::browserPolicy}},
      {"--headless", false, {Command::agent}},
      {"--version", false, {Command::agent}},
      {"--type",
       true,
       {Command::printersAdd, Command::printersRemove, Command::send, Command::testPage}},
      {"--printer", true, {Command::printersAdd}},
      {"--paper", true, {Command::printersAdd}},
      {"--landscape", false, {Command::printersAdd}},
      {"--portrait", false, {Command::printersAdd}},
      {"--margins", true, {Command::printersAdd}},
      {"--raw", false, {Command::printersAdd}},
      {"--raster", true, {Command::printersAdd}},
      {"--dpi", true, {Command::printersAdd}},
      {"--width-dots", true, {Command::printersAdd}},
      {"--dither", false, {Command::printersAdd}},
      {"--cut", false, {Command::printersAdd}},
      {"--url", true, {Command::send, Command::broker}},
      {"--station", true, {Command::broker}},
      {"--username", true, {Command::broker}},
      {"--password-file", true, {Command::broker}},
      {"--cert", true, {Command::broker}},
      {"--key", true, {Command::broker}},
      {"--ca", true, {Command::broker}},
      {"--topic-prefix", true, {Command::broker}},
      {"--off", false, {Command::broker}},
      {"--wait", false, {Command::send}},
      {"--copies", true, {Command::send}},
      {"--sides", true, {Command::send}},
      {"--host", true, {Command::send, Command::testPage}},
      {"--port", true, {Command::send, Command::testPage}},
      {"--origin", true, {Command::send, Command::testPage}},
  };
  return rules;
}

const OptionRule* findRule(std::string_view name, Command command) {
  for (const auto& rule : optionRules()) {
    if (rule.name == name &&
        std::find(rule.commands.begin(), rule.commands.end(), command) != rule.commands.end())
      return &rule;
  }
  return nullptr;
}

// A decimal number that is finite and within the range of a double.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value + 0.0;  // no negative zero
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// "WxH" in millimetres, both above 0.
std::optional<PaperSize> parsePaper(std::string_view text) {
  const auto parts = split(text, 'x');
  if (parts.size() != 2) return std::nullopt;
  const auto width = parseNumber(parts[0]);
  const auto height = parseNumber(parts[1]);
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return PaperSize{*width, *height};
}

// "T,R,B,L" in millimetres, each 0 or more.
std::optional<PaperMargins> parseMargins(std::string_view text) {
  const auto parts = split(text, ',');
  if (parts.size() != 4) return std::nullopt;
  double values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const auto value = parseNumber(parts[i]);
    if (!value || *value < 0) return std::nullopt;
    values[i] = *value;
  }
  return PaperMargins{values[0], values[1], values[2], values[3]};
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A whole number of at least 1.
std::optional<std::int64_t> parseCount(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
    return std::nullopt;
  return value;
}

// "ORIGIN,ORIGIN,..." (empty: none), each normalised and checked.
std::optional<std::vector<std::string>> parseOrigins(std::string_view text) {
  std::vector<std::string> origins;
  if (text.empty()) return origins;
  for (const auto part : split(text, ',')) {
    std::string origin = normalizedOrigin(part);
    if (!isOrigin(origin)) return std::nullopt;
    origins.push_back(std::move(origin));
  }
  return origins;
}

// The raster settings of the printer being added, made on first use.
RasterSettings& raster(CommandLine& options) {
  if (!options.printer.raster) options.printer.raster = RasterSettings{};
  return *options.printer.raster;
}

// Sets one option's value; false with `error` set when the value is unusable.
bool applyValue(CommandLine& options, std::string_view name, const std::string& value,
                std::string& error) {
  const auto fail = [&](std::string_view expected) {
    error = std::string(name) + " needs " + std::string(expected) + ", not \"" + value + "\"";
    return false;
  };
  if (name == "--settings") {
    options.settingsFile = value;
  } else if (name == "--type") {
    options.printer.type = value;
  } else if (name == "--printer") {
    options.printer.name = value;
  } else if (name == "--paper") {
    options.printer.paperSize = parsePaper(value);
    if (!options.printer.paperSize) return fail("WIDTHxHEIGHT in millimetres, both above 0");
  } else if (name == "--margins") {
    options.printer.margins = parseMargins(value);
    if (!options.printer.margins)
      return fail("four margins TOP,RIGHT,BOTTOM,LEFT in millimetres, each 0 or more");
  } else if (name == "--raster") {
    const auto language = RasterSettings::languageNamed(value);
    if (!language) return fail("escpos or zpl");
    raster(options).language = *language;
  } else if (name == "--dpi" || name == "--width-dots") {
    const bool dpi = name == "--dpi";
    const int least = dpi ? RasterSettings::kMinDpi : RasterSettings::kMinWidthDots;
    const int most = dpi ? RasterSettings::kMaxDpi : RasterSettings::kMaxWidthDots;
    const auto count = parseCount(value);
    if (!count || *count < least || *count > most) {
      return fail("a whole number from " + std::to_string(least) + " to " + std::to_string(most));
    }
    (dpi ? raster(options).dpi : raster(options).widthDots) = static_cast<int>(*count);
  } else if (name == "--url") {
    options.url = value;
  } else if (name == "--copies") {
    const auto copies = parseCount(value);
    if (!copies || *copies > 999) return fail("a whole number from 1 to 999");
    options.copies = static_cast<int>(*copies);
  } else if (name == "--sides") {
    if (value != "one-sided" && value != "two-sided-long-edge" && value != "two-sided-short-edge") {
      return fail("one-sided, two-sided-long-edge or two-sided-short-edge");
    }
    options.sides = value;
  } else if (name == "--host") {
    options.host = value;
  } else if (name == "--port") {
    options.port = parsePort(value);
    if (!options.port) return fail("a port number from 1 to 65535");
  } else if (name == "--origin") {
    // What a browser sends: an origin, or "null" for a page without one (a local file).
    std::string origin = normalizedOrigin(value);
    if (origin != "null" && !isOrigin(origin))
      return fail("a web site origin such as https://shop.example.com");
    options.origin = std::move(origin);
  } else if (name == "--max-pages") {
    options.maxPages = parseCount(value);
    if (!options.maxPages) return fail("a whole number of at least 1");
  } else if (name == "--allowed-origins") {
    options.allowedOrigins = parseOrigins(value);
    if (!options.allowedOrigins)
      return fail("web site origins such as https://shop.example.com, separated by commas");
  } else if (name == "--allow") {
    options.policyOrigins = parseOrigins(value);
    if (!options.policyOrigins)
      return fail("web site origins such as https://shop.example.com, separated by commas");
  } else if (name == "--policy-root") {
    options.policyRoot = value;
  } else if (name == "--station") {
    options.broker.station = value;
  } else if (name == "--username") {
    options.broker.username = value;
  } else if (name == "--password-file") {
    options.broker.passwordFile = value;
  } else if (name == "--cert") {
    options.broker.certificateFile = value;
  } else if (name == "--key") {
    options.broker.keyFile = value;
  } else if (name == "--ca") {
    options.broker.caFile = value;
  } else if (name == "--topic-prefix") {
    options.broker.topicPrefix = value;
  }
  return true;
}

}  // namespace

std::optional<CommandLine> CommandLine::parse(const std::vector<std::string>& arguments,
                                              std::string& error) {
  CommandLine options;
  std::size_t i = 0;
  if (!arguments.empty() && arguments[0] == "printers") {
    const std::string action = arguments.size() > 1 ? arguments[1] : "";
    if (action == "list") {
      options.command = Command::printersList;
    } else if (action == "add") {
      options.command = Command::printersAdd;
    } else if (action == "remove") {
      options.command = Command::printersRemove;
    } else {
      error = action.empty() ? "printers needs list, add or remove"
                             : "unknown printers command: " + action;
      return std::nullopt;
    }
    i = 2;
  } else if (!arguments.empty() && arguments[0] == "system-printers") {
    options.command = Command::systemPrinters;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "access") {
    options.command = Command::access;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "limits") {
    options.command = Command::limits;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "send") {
    options.command = Command::send;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "test-page") {
    options.command = Command::testPage;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "browser-policy") {
    options.command = Command::browserPolicy;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "jobs") {
    options.command = Command::jobs;
    i = 1;
  } else if (!arguments.empty() && arguments[0] == "broker") {
    options.command = Command::broker;
    i = 1;
  }

  bool orientationGiven = false;
  bool rasterGiven = false;
  bool fileGiven = false;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h") {
      options.help = true;
      continue;
    }
    if (!argument.starts_with("--")) {
      if (options.command != Command::send || fileGiven) {
        error = "unexpected argument: " + argument;
        return std::nullopt;
      }
      options.file = argument;
      fileGiven = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = std::string_view(argument).substr(0, equals);
    const OptionRule* rule = findRule(name, options.command);
    if (rule == nullptr || (!rule->takesValue && equals != std::string::npos)) {
      error = "unknown option: " + argument;
      return std::nullopt;
    }
    if (!rule->takesValue) {
      if (name == "--headless") options.headless = true;
      if (name == "--help") options.help = true;
      if (name == "--version") options.version = true;
      if (name == "--remove") options.removePolicy = true;
      if (name == "--raw") options.printer.raw = true;
      if (name == "--dither") raster(options).dither = true;
      if (name == "--cut") raster(options).cut = true;
      if (name == "--json") options.json = true;
      if (name == "--wait") options.wait = true;
      if (name == "--off") options.broker.off = true;
      if (name == "--only-this-computer" || name == "--all-interfaces") {
        const bool loopback = name == "--only-this-computer";
        if (options.loopbackOnly && *options.loopbackOnly != loopback) {
          error = "--only-this-computer and --all-interfaces exclude each other";
          return std::nullopt;
        }
        options.loopbackOnly = loopback;
      }
      if (name == "--landscape" || name == "--portrait") {
        const auto orientation =
            name == "--landscape" ? PaperOrientation::landscape : PaperOrientation::portrait;
        if (orientationGiven && options.printer.orientation != orientation) {
          error = "--landscape and --portrait exclude each other";
          return std::nullopt;
        }
        options.printer.orientation = orientation;
        orientationGiven = true;
      }
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      value = arguments[++i];
    } else {
      error = std::string(name) + " needs a value";
      return std::nullopt;
    }
    if (value.empty() && name != "--url" && name != "--allowed-origins") {
      error = std::string(name) + " needs a value";
      return std::nullopt;
    }
    if (name == "--raster") rasterGiven = true;
    if (!applyValue(options, name, value, error)) return std::nullopt;
  }
  if (options.help) return options;

  const bool needsType = options.command == Command::printersAdd ||
                         options.command == Command::printersRemove ||
                         options.command == Command::send || options.command == Command::testPage;
  if (needsType && options.printer.type.empty()) {
    error = "--type is required";
    return std::nullopt;
  }
  if (options.command == Command::printersAdd) {
    if (options.printer.name.empty()) {
      error = "--printer is required";
      return std::nullopt;
    }
    // Raster settings make a raw printer; they need the language.
    if (options.printer.raster && !rasterGiven) {
      error = "--dpi, --width-dots, --dither and --cut need --raster escpos|zpl";
      return std::nullopt;
    }
    if (options.printer.raster) options.printer.raw = true;
    if (options.printer.raw &&
        (options.printer.paperSize || options.printer.margins || orientationGiven)) {
      error = std::string(rasterGiven ? "--raster" : "--raw") +
              " excludes --paper, --margins, --landscape and --portrait";
      return std::nullopt;
    }
    if (orientationGiven && !options.printer.paperSize) {
      error = "--landscape and --portrait need --paper";
      return std::nullopt;
    }
    // A paper size always carries an orientation, as the printer dialog stores it.
    if (options.printer.paperSize && !options.printer.orientation)
      options.printer.orientation = PaperOrientation::portrait;
  }
  if (options.command == Command::send && !fileGiven) {
    error = "send needs the PDF FILE";
    return std::nullopt;
  }
  if (options.command == Command::broker) {
    const auto& broker = options.broker;
    const bool connection = options.url || broker.station || broker.username ||
                            broker.passwordFile || broker.certificateFile || broker.keyFile ||
                            broker.caFile || broker.topicPrefix;
    if (broker.off && connection) {
      error = "--off excludes the other broker options";
      return std::nullopt;
    }
    if (connection && (!options.url || options.url->empty() || !broker.station)) {
      error = "broker needs --url and --station";
      return std::nullopt;
    }
  }
  if (options.removePolicy && options.policyOrigins) {
    error = "--allow and --remove exclude each other";
    return std::nullopt;
  }
  return options;
}

std::optional<CommandLine> CommandLine::fromArguments(int argc, char** argv) {
  std::string error;
  auto options = parse(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "print-agent: %s\nRun print-agent --help for the usage.\n", error.c_str());
  }
  return options;
}

const char* CommandLine::usage() {
  return "Usage: print-agent [--headless] [--settings FILE] [--help] [--version]\n"
         "       print-agent printers list [--settings FILE]\n"
         "       print-agent printers add --type TYPE --printer NAME [--paper WxH]\n"
         "                   [--landscape|--portrait] [--margins T,R,B,L] [--settings FILE]\n"
         "       print-agent printers add --type TYPE --printer NAME --raw [--settings FILE]\n"
         "       print-agent printers add --type TYPE --printer NAME --raster escpos|zpl\n"
         "                   [--dpi N] [--width-dots N] [--dither] [--cut] [--settings FILE]\n"
         "       print-agent printers remove --type TYPE [--settings FILE]\n"
         "       print-agent system-printers\n"
         "       print-agent access [--only-this-computer|--all-interfaces]\n"
         "                   [--allowed-origins ORIGIN,...] [--settings FILE]\n"
         "       print-agent limits [--max-pages N] [--settings FILE]\n"
         "       print-agent send --type TYPE [--url URL] [--origin ORIGIN] [--host HOST]\n"
         "                   [--port PORT] [--wait] [--copies N] [--sides SIDES]\n"
         "                   [--settings FILE] FILE\n"
         "       print-agent test-page --type TYPE [--origin ORIGIN] [--host HOST]\n"
         "                   [--port PORT] [--settings FILE]\n"
         "       print-agent browser-policy [--allow ORIGIN,...|--remove] [--settings FILE]\n"
         "                   [--policy-root DIR]\n"
         "       print-agent jobs [--json] [--settings FILE]\n"
         "       print-agent broker [--url mqtt[s]://HOST[:PORT] --station NAME\n"
         "                   [--username USER --password-file FILE] [--cert FILE --key FILE]\n"
         "                   [--ca FILE] [--topic-prefix PREFIX] | --off] [--settings FILE]\n"
         "Runs the agent with a tray icon when a display is available, else headless. While an\n"
         "agent runs for the same settings, starting another opens its Settings window.\n"
         "  --headless       run the print server without a user interface; the status line\n"
         "                   and notifications are printed on standard output\n"
         "  --settings FILE  keep the settings in FILE instead of the default location\n"
         "  --help           show this text\n"
         "  --version        show the version\n"
         "Commands (a running agent applies the settings they change at once):\n"
         "  printers list    the configured printers: type, CUPS queue, paper (\"raw\" for a raw\n"
         "                   printer), margins\n"
         "  printers add     configure the CUPS queue NAME for jobs of TYPE (replacing the\n"
         "                   printer of that type); paper size and margins in millimetres;\n"
         "                   --raw: a label or receipt printer (ZPL, ESC/POS) that gets each\n"
         "                   job's bytes unchanged, without paper size or margins;\n"
         "                   --raster: a raw receipt (escpos) or label (zpl) printer without\n"
         "                   a driver that gets PDF and image documents as a 1-bit picture,\n"
         "                   --width-dots wide (default 576) at --dpi (default 203),\n"
         "                   --dither: Floyd-Steinberg instead of a threshold, --cut: cut\n"
         "                   the paper after each job (escpos); other bytes go unchanged\n"
         "  printers remove  remove the printer of TYPE\n"
         "  system-printers  the CUPS queues that can be used as NAME\n"
         "  access           show or change who may print: --only-this-computer listens on\n"
         "                   127.0.0.1 and ::1 only (the default), --all-interfaces on every\n"
         "                   address, so that every host that can reach the port may print\n"
         "                   (pair it with a firewall rule); --allowed-origins lets only those\n"
         "                   web sites print\n"
         "                   (\"\" lets every web site print)\n"
         "  limits           show or change the limits on documents: --max-pages N refuses\n"
         "                   documents of more than N pages (default 10000)\n"
         "  send             send FILE.pdf as one job of TYPE to the agent (default\n"
         "                   127.0.0.1, the port in the settings) and print its reply;\n"
         "                   --origin sends the job as a page of that web site would;\n"
         "                   exit status 0 for \"Success\", 1 for a refusal or failure\n"
         "                   (also when the agent does not allow the origin), 3 when no\n"
         "                   agent answers; FILE is a PDF, or the printer's own language\n"
         "                   for a raw printer. --wait follows the job to its end at the\n"
         "                   printer and prints each step (exit 0 completed, 1 failed,\n"
         "                   canceled or expired); --copies N (1-999) and --sides\n"
         "                   (one-sided, two-sided-long-edge, two-sided-short-edge) are\n"
         "                   checked against what the printer supports\n"
         "  test-page        send the test page of the printer of TYPE (its paper, margins\n"
         "                   and a ruler on the edges of the printable area) to the agent as\n"
         "                   one job of TYPE, as send does; exit status as for send, and 1\n"
         "                   when the settings configure no printer of TYPE\n"
         "  browser-policy   as root: let the web sites ORIGIN,... (default: the allowed web\n"
         "                   sites of /etc/print-agent, under those of the --settings FILE)\n"
         "                   connect to Print Agent without the browser asking: managed\n"
         "                   policies print-agent.json for Chromium, Google Chrome, Microsoft\n"
         "                   Edge and Brave, and LocalNetworkAccess in Firefox's\n"
         "                   policies.json; --remove takes out what it added; --policy-root\n"
         "                   puts /etc and /usr under DIR instead\n"
         "  jobs             the recent jobs, newest first: when each ended, how (completed,\n"
         "                   failed, canceled, expired, refused), type, pages, title and why;\n"
         "                   --json prints them as a JSON array, oldest first\n"
         "  broker           show or change the connection to an MQTT 5 broker, through which\n"
         "                   servers send jobs to this station (topics PREFIX/NAME/...,\n"
         "                   prefix print-agent); the password and the key are read from\n"
         "                   files only their owner may read (chmod 600); --off removes it;\n"
         "                   without options: the setting and the running agent's connection\n"
         "Exit status 2: a bad command line.\n";
}

}  // namespace printagent
