// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Command.h"

namespace printagent {

/// The command "send": one job from a PDF file to a running agent, for scripts and for checking
/// an installation.
class SendCommand final : public Command {
 public:
  /// How a job goes to the running agent.
  struct Delivery {
    /// Where the agent listens; absent port: the one in the settings.
    std::string host = "127.0.0.1";
    std::optional<std::uint16_t> port;
    /// The Origin header to send, as a page of that web site would; absent: none.
    std::optional<std::string> origin;
    /// Follow the job to its end, and the job's options; any of them sends through the job
    /// endpoint instead of /printer.
    bool wait = false;
    std::optional<int> copies;
    std::optional<std::string> sides;
  };

  std::vector<std::string_view> words() const override { return {"send"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// --type and the FILE are required.
  ArgumentParser::Result check() override;
  /// Reads the file, sends it as one job and writes the reply's text to `out`; errors go to
  /// `err`. Returns 0 for status 0, 1 for any other reply, a failed exchange or an agent that
  /// refuses the origin, 2 for an unreadable file or unusable port, 3 when no agent answers.
  int run(std::FILE* out, std::FILE* err) override;

  /// Declares --host, --port and --origin, stored in `delivery` (send and test-page).
  static void declareDelivery(ArgumentParser& parser, Delivery& delivery);

  /// The agent's port: --port, else the one in the settings file; nothing (with the reason on
  /// `err`) when the settings hold no usable port.
  static std::optional<std::uint16_t> agentPort(
      const Delivery& delivery, const std::optional<std::filesystem::path>& settingsFile,
      std::FILE* err);

  /// Sends `document` as one job of `type` titled `url` to the agent on delivery.host and
  /// `port`, and reports as run() does; returns run()'s exit status.
  static int sendJob(const Delivery& delivery, std::uint16_t port, const std::string& type,
                     const std::string& url, std::string_view document, std::FILE* out,
                     std::FILE* err);

 private:
  std::string type_;
  /// The file to send, and the job's url (absent: the file's name).
  std::optional<std::filesystem::path> file_;
  std::optional<std::string> url_;
  Delivery delivery_;
};

}  // namespace printagent
