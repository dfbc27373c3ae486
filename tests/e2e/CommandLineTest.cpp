// SPDX-License-Identifier: Apache-2.0
// The print-agent commands as a script or an administrator uses them: exit statuses, messages,
// the settings file they write, and a job sent to a running headless agent.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/AgentCommand.h"
#include "support/AgentProcess.h"
#include "support/TempDir.h"
#include "support/TestPdf.h"

extern char** environ;

namespace printagent::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CommandLineTest, BadInputExitsWithTwoAndSaysWhy) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  const std::vector<std::string> add = {"printers", "add", "--settings", settings, "--type", "t"};
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const auto addWith = [&](std::vector<std::string> more) {
    auto arguments = add;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  const std::vector<Case> cases = {
      {addWith({"--printer", "P", "--paper", "80x"}), "--paper needs WIDTHxHEIGHT"},
      {addWith({"--printer", "P", "--paper", "80"}), "--paper needs WIDTHxHEIGHT"},
      {addWith({"--printer", "P", "--paper", "-80x200"}), "--paper needs WIDTHxHEIGHT"},
      {addWith({"--printer", "P", "--paper", "0x200"}), "--paper needs WIDTHxHEIGHT"},
      {addWith({"--printer", "P", "--paper", "nanx200"}), "--paper needs WIDTHxHEIGHT"},
      {addWith({"--printer", "P", "--paper", "1e999x200"}), "--paper needs WIDTHxHEIGHT"},
      {addWith({"--printer", "P", "--margins", "5,0,7"}), "--margins needs four margins"},
      {addWith({"--printer", "P", "--margins", "5,0,7,0,1"}), "--margins needs four margins"},
      {addWith({"--printer", "P", "--margins", "5,-1,7,0"}), "--margins needs four margins"},
      {addWith({"--printer", "P", "--margins", "5,inf,7,0"}), "--margins needs four margins"},
      {addWith({"--printer", "P", "--landscape"}), "--landscape and --portrait need --paper"},
      {addWith({"--printer", "P", "--paper=80x200", "--landscape", "--portrait"}),
       "exclude each other"},
      {addWith({"--printer"}), "--printer needs a value"},
      {addWith({"--printer", "--paper", "80x200"}), "--printer needs a value"},
      {addWith({}), "--printer is required"},
      {addWith({"--printer", "P", "--colour"}), "unknown option: --colour"},
      {addWith({"--printer", "P", "--raster", "pcl"}), "--raster needs escpos or zpl"},
      {addWith({"--printer", "P", "--raster", "zpl", "--dpi", "99"}),
       "--dpi needs a whole number from 100 to 600"},
      {addWith({"--printer", "P", "--raster", "zpl", "--width-dots", "4097"}),
       "--width-dots needs a whole number from 8 to 4096"},
      {addWith({"--printer", "P", "--cut"}), "need --raster escpos|zpl"},
      {addWith({"--printer", "P", "--raster", "escpos", "--paper", "80x200"}), "--raster excludes"},
      {addWith({"--printer", "P", "--raw", "--paper", "80x200"}), "--raw excludes"},
      {addWith({"--printer", "P", "--margins", "0,0,0,0", "--raw"}), "--raw excludes"},
      {addWith({"--printer", "P", "--raw", "--portrait"}), "--raw excludes"},
      {addWith({"--printer", "P", "--raw=yes"}), "unknown option: --raw=yes"},
      {{"printers", "list", "--raw"}, "unknown option: --raw"},
      {{"jobs", "--type", "t"}, "unknown option: --type"},
      {{"printers", "remove"}, "--type is required"},
      {{"printers", "rename"}, "unknown printers command: rename"},
      {{"printers", "list", "--type", "t"}, "unknown option: --type"},
      {{"send", "--type", "t"}, "send needs the PDF FILE"},
      {{"send", "--type", "t", "--port", "70000", "a.pdf"}, "--port needs a port number"},
      {{"send", "--type", "t", "a.pdf", "b.pdf"}, "unexpected argument: b.pdf"},
      {{"send", "--type", "t", (dir / "missing.pdf").string()}, "cannot read"},
      {{"--headless", "--bogus"}, "unknown option: --bogus"},
      {{"access", "--settings", settings, "--allowed-origins", "ftp://shop.example"},
       "--allowed-origins needs web site origins"},
      {{"access", "--settings", settings, "--allowed-origins", "https://shop.example/pay"},
       "--allowed-origins needs web site origins"},
      {{"access", "--settings", settings, "--allowed-origins", "shop.example,https://a.example"},
       "--allowed-origins needs web site origins"},
      {{"access", "--settings", settings, "--only-this-computer", "--all-interfaces"},
       "exclude each other"},
      {{"limits", "--settings", settings, "--max-pages", "0"},
       "--max-pages needs a whole number of at least 1"},
      {{"limits", "--settings", settings, "--max-pages", "-3"},
       "--max-pages needs a whole number of at least 1"},
      {{"limits", "--settings", settings, "--max-pages", "1e3"},
       "--max-pages needs a whole number of at least 1"},
      {{"limits", "--settings", settings, "--max-pages"}, "--max-pages needs a value"},
      {{"limits", "--settings", settings, "--type", "t"}, "unknown option: --type"},
      {{"send", "--type", "t", "--origin", "shop.example", "a.pdf"},
       "--origin needs a web site origin"},
      {{"send", "--type", "t", "--origin", "https://shop.example\r\nX-Injected: 1", "a.pdf"},
       "--origin needs a web site origin"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.arguments) line += argument + " ";
    SCOPED_TRACE(line);
    const Finished run = runAgent(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(fs::exists(settings)) << "a refused command wrote the settings";
}

// A raw printer is stored as the settings window stores it and listed as such; the other
// printers' entries keep their form.
TEST(CommandLineTest, RawPrintersAreStoredAndListed) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  Finished run = runAgent({"printers", "add", "--settings", settings, "--type", "label",
                           "--printer", "Zebra", "--raw"});
  EXPECT_EQ(run.status, 0) << run.err;
  run = runAgent(
      {"printers", "add", "--settings", settings, "--type", "invoice", "--printer", "Office"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored["Printers"], (nlohmann::json{{"label", {{"Name", "Zebra"}, {"Raw", true}}},
                                                {"invoice", {{"Name", "Office"}}}}));
  run = runAgent({"printers", "list", "--settings", settings});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "invoice\tOffice\tdefault\tdefault\nlabel\tZebra\traw\tdefault\n");

  // Added again without --raw, it is an ordinary printer once more.
  run = runAgent(
      {"printers", "add", "--settings", settings, "--type", "label", "--printer", "Zebra"});
  EXPECT_EQ(run.status, 0);
  stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored["Printers"]["label"], (nlohmann::json{{"Name", "Zebra"}}));
}

// A raster printer is a raw printer with the settings of its language.
TEST(CommandLineTest, RasterPrintersAreStoredAndListed) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  Finished run =
      runAgent({"printers", "add", "--settings", settings, "--type", "receipt", "--printer",
                "Epson", "--raster", "escpos", "--width-dots", "512", "--dither", "--cut"});
  EXPECT_EQ(run.status, 0) << run.err;
  run = runAgent({"printers", "add", "--settings", settings, "--type", "label", "--printer",
                  "Zebra", "--raster=zpl", "--dpi", "300"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored["Printers"]["receipt"],
            nlohmann::json::parse(R"({"Name":"Epson","Raw":true,"Raster":{"Language":"escpos",)"
                                  R"("Dpi":203,"WidthDots":512,"Dither":true,"Cut":true}})"));
  EXPECT_EQ(stored["Printers"]["label"],
            nlohmann::json::parse(R"({"Name":"Zebra","Raw":true,"Raster":{"Language":"zpl",)"
                                  R"("Dpi":300,"WidthDots":576,"Dither":false,"Cut":false}})"));
  run = runAgent({"printers", "list", "--settings", settings});
  EXPECT_EQ(run.out,
            "label\tZebra\traster zpl 576 dots at 300 dpi\tdefault\n"
            "receipt\tEpson\traster escpos 512 dots at 203 dpi, dithered, cut\tdefault\n");
}

TEST(CommandLineTest, AccessSettingsAreStoredAsTheAgentReadsThem) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  std::ofstream(settings) << R"({"ServerPort": 8080})";
  Finished run = runAgent({"access", "--settings", settings});
  EXPECT_EQ(run.out,
            "Listening on: this computer only (127.0.0.1, ::1)\nWeb sites that may print: all\n");
  run = runAgent({"access", "--settings", settings, "--only-this-computer", "--allowed-origins",
                  "HTTPS://Shop.Example,http://[::1]:8443"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored["ServerPort"], 8080);
  EXPECT_EQ(stored["ListenAddress"], "loopback");
  EXPECT_EQ(stored["AllowedOrigins"],
            (nlohmann::json{"https://shop.example", "http://[::1]:8443"}));
  run = runAgent({"access", "--settings", settings});
  EXPECT_EQ(run.out,
            "Listening on: this computer only (127.0.0.1, ::1)\n"
            "Web sites that may print: \n  https://shop.example\n  http://[::1]:8443\n");

  run = runAgent({"access", "--settings", settings, "--all-interfaces", "--allowed-origins", ""});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "print-agent: warning: every host that can reach port 8080 may now print; limit it "
            "with a firewall rule\n");
  stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored["ListenAddress"], "all");
  EXPECT_EQ(stored["AllowedOrigins"], nlohmann::json::array());
  run = runAgent({"access", "--settings", settings});
  EXPECT_EQ(run.out, "Listening on: all network interfaces\nWeb sites that may print: all\n");
}

// Settings the agent cannot use refuse every web page; "access" says so and why, never "all".
TEST(CommandLineTest, AccessShowsWhyEveryWebPageIsRefused) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  std::ofstream(settings)
      << R"({"AllowedOrigins": "https://shop.example", "ListenAddress": "all"})";
  const Finished run = runAgent({"access", "--settings", settings});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Listening on: this computer only (127.0.0.1, ::1)\n"
            "Web sites that may print: none, every web page is refused because:\n"
            "  AllowedOrigins is \"https://shop.example\", not a list of web site origins\n");
}

TEST(CommandLineTest, LimitsAreStoredAsTheAgentReadsThem) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  std::ofstream(settings) << R"({"ServerPort": 8080})";
  Finished run = runAgent({"limits", "--settings", settings});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Most pages per document: 10000\n");

  run = runAgent({"limits", "--settings", settings, "--max-pages", "250"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const auto stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored, (nlohmann::json{{"ServerPort", 8080}, {"MaxPages", 250}}));
  EXPECT_TRUE(stored["MaxPages"].is_number_integer());
  run = runAgent({"limits", "--settings", settings});
  EXPECT_EQ(run.out, "Most pages per document: 250\n");

  // A stored value the agent cannot use shows as the limit it applies instead.
  std::ofstream(settings) << R"({"MaxPages": "many"})";
  run = runAgent({"limits", "--settings", settings});
  EXPECT_EQ(run.out, "Most pages per document: 10000\n");
}

TEST(CommandLineTest, SendWithAnOriginTheAgentRefusesSaysSo) {
  TempDir dir;
  const std::string settings = (dir / "settings.json").string();
  const std::uint16_t port = freeTcpPort();
  std::ofstream(settings)
      << nlohmann::json{{"ServerPort", port}, {"AllowedOrigins", {"https://shop.example"}}}.dump();
  const fs::path pdf = dir / "receipt.pdf";
  std::ofstream(pdf, std::ios::binary) << makeTestPdf();
  AgentProcess agent({"--headless", "--settings", settings},
                     {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  ASSERT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(port)));

  struct Case {
    std::vector<std::string> origin;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"--origin", "https://other.example"},
       1,
       "",
       "print-agent: refused: the agent does not allow web pages from https://other.example "
       "(see print-agent access)\n"},
      {{},
       1,
       "",
       "print-agent: refused: the agent lets only its allowed web sites print; give one with "
       "--origin (see print-agent access)\n"},
      // Allowed (origins compare in lower case): the job reaches the agent, which has no such
      // printer.
      {{"--origin", "HTTPS://Shop.Example"},
       1,
       "{\"status\":1,\"message\":\"No matched printer: none\"}\n",
       ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"send", "--settings", settings, "--type", "none"};
    arguments.insert(arguments.end(), c.origin.begin(), c.origin.end());
    arguments.push_back(pdf.string());
    SCOPED_TRACE(c.origin.empty() ? "no origin" : c.origin[1]);
    const Finished run = runAgent(arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(agent.stop(), 0);
}

TEST(CommandLineTest, UnusableSettingsFileIsNeverReplaced) {
  TempDir dir;
  const fs::path broken = dir / "broken.json";
  std::ofstream(broken) << "{\"Printers\": ";  // a torn file
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"printers", "add", "--type", "t", "--printer", "Office"},
        std::vector<std::string>{"printers", "remove", "--type", "t"},
        std::vector<std::string>{"access", "--only-this-computer"},
        std::vector<std::string>{"limits", "--max-pages", "5"}}) {
    auto arguments = command;
    arguments.insert(arguments.end(), {"--settings", broken.string()});
    const Finished run = runAgent(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read the settings file"), std::string::npos) << run.err;
  }
  EXPECT_EQ(readFile(broken), "{\"Printers\": ");

  // A save that cannot happen is a failure, not a success.
  const fs::path blocked = dir / "file" / "settings.json";
  std::ofstream(dir / "file") << "a file where the folder should be";
  const Finished run = runAgent(
      {"printers", "add", "--type", "t", "--printer", "Office", "--settings", blocked.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("could not save"), std::string::npos) << run.err;
}

class CommandLineCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    if (std::getenv("CUPS_SERVER") == nullptr || out == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "the test script's private cupsd is missing";
      GTEST_SKIP() << "no private cupsd (run through scripts/test.sh)";
    }
    out_ = out;
    for (const auto& entry : fs::directory_iterator(out_)) fs::remove(entry.path());
  }

  // The finished jobs' "title=" lines, by printer.
  std::vector<std::pair<std::string, std::string>> waitForJobs(std::size_t count) {
    std::vector<std::pair<std::string, std::string>> jobs;
    for (int i = 0; i < 300 && jobs.size() < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(50ms);
      jobs.clear();
      for (const auto& entry : fs::directory_iterator(out_)) {
        if (entry.path().extension() != ".pdf") continue;
        const std::string meta = readFile(fs::path(entry.path()).replace_extension(".txt"));
        const auto title = meta.find("title=");
        const std::string stem = entry.path().stem().string();
        jobs.emplace_back(stem.substr(0, stem.rfind('-')),
                          meta.substr(title + 6, meta.find('\n', title) - title - 6));
      }
    }
    return jobs;
  }

  TempDir dir_;
  fs::path out_;
};

TEST_F(CommandLineCupsTest, PrintersAddedFromTheCommandLineServeTheAgent) {
  const std::string settings = (dir_ / "settings.json").string();
  const std::uint16_t port = freeTcpPort();
  std::ofstream(settings) << nlohmann::json{{"ServerPort", port}}.dump();

  Finished run = runAgent({"system-printers"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Label\nOffice\n");

  run = runAgent({"printers", "add", "--settings", settings, "--type", "receipt", "--printer",
                  "Label", "--paper", "80x200", "--landscape", "--margins", "5,0,7.5,0"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  run = runAgent(
      {"printers", "add", "--settings", settings, "--type", "ghost", "--printer", "NoSuchQueue"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find("warning: CUPS lists no printer \"NoSuchQueue\""), std::string::npos)
      << run.err;
  run = runAgent(
      {"printers", "add", "--settings", settings, "--type", "invoice", "--printer", "Office"});
  EXPECT_EQ(run.status, 0);
  run = runAgent({"printers", "remove", "--settings", settings, "--type", "invoice"});
  EXPECT_EQ(run.status, 0);
  run = runAgent({"printers", "remove", "--settings", settings, "--type", "invoice"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no printer of type \"invoice\""), std::string::npos);

  run = runAgent({"printers", "list", "--settings", settings});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "ghost\tNoSuchQueue\tdefault\tdefault\n"
            "receipt\tLabel\t80x200 mm landscape\t5,0,7.5,0 mm\n");
  // The stored form is the settings window's, and the port is kept.
  const auto stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored["ServerPort"], port);
  EXPECT_EQ(stored["Printers"]["receipt"], (nlohmann::json{{"Name", "Label"},
                                                           {"PaperSize", {80.0, 200.0}},
                                                           {"PaperOrientation", 1},
                                                           {"Margins", {5.0, 0.0, 7.5, 0.0}}}));

  const fs::path pdf = dir_ / "receipt.pdf";
  std::ofstream(pdf, std::ios::binary) << makeTestPdf();
  {
    AgentProcess agent({"--headless", "--settings", settings},
                       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
    ASSERT_TRUE(agent.waitForLine("Print server running on port " + std::to_string(port)));

    // Without --port the port comes from the settings file.
    run = runAgent({"send", "--settings", settings, "--type", "receipt", "--url",
                    "https://shop.example/r/7.pdf", pdf.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"status\":0,\"message\":\"Success\"}\n");
    run = runAgent({"send", "--port", std::to_string(port), "--type", "ghost", pdf.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "{\"status\":1,\"message\":\"No matched printer: ghost\"}\n");

    const auto jobs = waitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].first, "Label");
    EXPECT_EQ(jobs[0].second, "https://shop.example/r/7.pdf");
    EXPECT_EQ(agent.stop(), 0);
  }
  run = runAgent({"send", "--port", std::to_string(port), "--type", "receipt", pdf.string()});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("Print Agent is not running on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << run.err;
}

}  // namespace
// The administrator's settings show through and locked keys are refused with a reason; the
// user's file keeps what it had.
TEST(CommandLineTest, AdministratorSettingsShowAndLockedKeysAreRefused) {
  TempDir dir;
  const fs::path admin = dir / "admin";
  fs::create_directories(admin / "settings.d");
  std::ofstream(admin / "settings.json") << R"({"ListenAddress": "all", "MaxPages": 40})";
  std::ofstream(admin / "settings.d" / "50-lock.json")
      << R"({"Locked": ["Printers", "ListenAddress"]})";
  const std::string settings = (dir / "settings.json").string();
  std::ofstream(settings) << R"({"ListenAddress": "loopback", "MaxPages": 30})";
  setenv("PRINT_AGENT_ADMIN_DIR", admin.c_str(), 1);

  Finished run = runAgent({"access", "--settings", settings});
  EXPECT_EQ(run.out, "Listening on: all network interfaces\nWeb sites that may print: all\n");
  run = runAgent({"limits", "--settings", settings});
  EXPECT_EQ(run.out, "Most pages per document: 30\n");  // not locked: the user's value
  run = runAgent({"printers", "add", "--type", "t", "--printer", "Office", "--settings", settings});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "print-agent: Printers is set by your administrator (" + admin.string() +
                         ") and cannot be changed here\n");
  run = runAgent({"access", "--only-this-computer", "--settings", settings});
  EXPECT_EQ(run.status, 1);
  run = runAgent({"limits", "--max-pages", "5", "--settings", settings});
  EXPECT_EQ(run.status, 0) << run.err;
  unsetenv("PRINT_AGENT_ADMIN_DIR");

  const auto stored = nlohmann::json::parse(readFile(settings));
  EXPECT_EQ(stored, (nlohmann::json{{"ListenAddress", "loopback"}, {"MaxPages", 5}}));
}

}  // namespace printagent::test
