// SPDX-License-Identifier: Apache-2.0
#pragma once

// The private cupsd of the test scripts (scripts/lib/service-cupsd.sh): queues Office (A4
// default) and Label (4x6 in default) whose backend writes each job to
// $PRINT_AGENT_CUPS_OUT/<printer>-<job>.pdf with <printer>-<job>.txt ("title=", "options=").

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "printing/worker/PrintWorkerProcess.h"

namespace printagent::test {

/// Fails the test when CI=true and the private cupsd is not set up; skips it otherwise. Points
/// printing at the print worker of this build.
class CupsQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("CUPS_SERVER");
    const char* out = std::getenv("PRINT_AGENT_CUPS_OUT");
    if (server == nullptr || out == nullptr) {
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << "CUPS_SERVER and PRINT_AGENT_CUPS_OUT must be set (scripts/lib/services.sh)";
      }
      GTEST_SKIP() << "no private cupsd (source scripts/lib/services.sh; start_test_services)";
    }
    outDir_ = out;
    // Jobs print through the worker built beside the agent.
    PrintWorkerProcess::setExecutableForTesting(
        (std::filesystem::path(PRINT_AGENT_BINARY).parent_path() / "print-agent-worker").string());
  }

  struct Output {
    int jobId = 0;
    std::string title;
    std::string options;
    std::string pdf;
  };

  /// The output of the job titled `title` on `printer`, once the backend has written it.
  std::optional<Output> waitForOutput(const std::string& printer, const std::string& title,
                                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      if (auto found = findOutput(printer, title)) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  /// The output of the job titled `title` on `printer` if the backend has written it.
  std::optional<Output> findOutput(const std::string& printer, const std::string& title) {
    for (const auto& entry : std::filesystem::directory_iterator(outDir_)) {
      const std::string name = entry.path().filename().string();
      const std::string prefix = printer + "-";
      if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".pdf") continue;
      Output output;
      output.jobId = std::atoi(name.c_str() + prefix.size());
      std::ifstream meta(outDir_ / (prefix + std::to_string(output.jobId) + ".txt"));
      std::string line;
      while (std::getline(meta, line)) {
        if (line.rfind("title=", 0) == 0) output.title = line.substr(6);
        if (line.rfind("options=", 0) == 0) output.options = line.substr(8);
      }
      if (output.title != title) continue;
      std::ifstream pdf(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << pdf.rdbuf();
      output.pdf = bytes.str();
      return output;
    }
    return std::nullopt;
  }

  /// A title no other test run uses, so parallel runs can tell their jobs apart.
  static std::string uniqueTitle(const std::string& stem) {
    static int counter = 0;
    return "https://print-agent.test/" + stem + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
           std::to_string(++counter) + ".pdf";
  }

  /// True when the CUPS server has a job (in any state) named `title`.
  static bool cupsHasJobTitled(const std::string& title) {
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || title == jobs[i].title;
    cupsFreeJobs(count, jobs);
    return found;
  }

  std::filesystem::path outDir_;
};

}  // namespace printagent::test
